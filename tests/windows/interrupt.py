#!/usr/bin/env python3
"""An interrupted run under wine: SIGINT to the wine process arrives as a
console control event. The older output stays byte for byte, the partial
output and the -e temporary copy are gone, and the status is not 0.

Usage: interrupt.py --exe quillet.exe --lib nkf32.dll --launcher wine
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SEP = b"From a Wed Oct 13 14:23:52 2003\n"
OLDER = b"older output\r\n"


def big_mailbox(path, line):
    body = line * 2000
    with open(path, "wb") as f:
        for _ in range(700):
            f.write(SEP + b"Subject: s\n\n" + body)


def interrupted(launcher, work, args, watched, prefix):
    process = subprocess.Popen(launcher + args, cwd=work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while process.poll() is None and time.monotonic() < deadline:
        names = [n for n in os.listdir(watched) if n.startswith(prefix)]
        if names and os.path.getsize(os.path.join(watched, names[0])) > (1 << 20):
            break
        time.sleep(0.005)
    if process.poll() is not None:
        raise AssertionError("the run ended before it could be interrupted")
    process.send_signal(signal.SIGINT)
    return process.wait(timeout=120)


def wine_temp_directory(launcher):
    """Where the -e copy goes: wine gives programs the TMP of its registry."""
    tmp = subprocess.run(launcher + ["cmd", "/c", "echo", "%TMP%"], capture_output=True,
                         stdin=subprocess.DEVNULL).stdout.decode("utf-8", "replace").strip()
    unix = subprocess.run(["winepath", "-u", tmp], capture_output=True, stdin=subprocess.DEVNULL).stdout
    return unix.decode("utf-8", "replace").strip()


def case(options, prepass):
    work = tempfile.mkdtemp(prefix="quillet-interrupt-")
    try:
        shutil.copy2(options.exe, work)
        if prepass:
            shutil.copy2(options.lib, work)
        big_mailbox(os.path.join(work, "inbox"), b"\xa4\xb3\xa4\xf3" * 50 + b"\n" if prepass else b"x" * 200 + b"\n")
        out_dir = os.path.join(work, "quillet_out")
        os.mkdir(out_dir)
        with open(os.path.join(out_dir, "inbox_$$$"), "wb") as f:
            f.write(OLDER)
        launcher = shlex.split(options.launcher)
        temp_dir = wine_temp_directory(launcher) if prepass else work
        before = {n for n in os.listdir(temp_dir) if n.startswith("_tmp_")}
        args = [os.path.basename(options.exe)] + (["-e"] if prepass else []) + ["inbox"]
        status = interrupted(launcher, work, args, temp_dir if prepass else out_dir,
                             "_tmp_" if prepass else "quillet_")
        left = sorted(os.listdir(out_dir))
        with open(os.path.join(out_dir, "inbox_$$$"), "rb") as f:
            older = f.read()
        temps = [n for n in os.listdir(temp_dir) if n.startswith("_tmp_") and n not in before]
        if status == 0:
            raise AssertionError("an interrupted run ended with status 0")
        if left != ["inbox_$$$"] or older != OLDER:
            raise AssertionError("output directory after the interrupt: %s, older output %r" % (left, older[:40]))
        if temps:
            raise AssertionError("temporary copies left: %s" % temps)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--launcher", default="wine")
    options = parser.parse_args(argv)
    passed = failed = 0
    for name, prepass in [("ctrl_c_keeps_the_older_output", False), ("ctrl_c_removes_the_temporary_copy", True)]:
        try:
            case(options, prepass)
            print("ok " + name)
            passed += 1
        except (AssertionError, OSError, subprocess.SubprocessError) as problem:
            print("FAIL %s\n  %s" % (name, problem))
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

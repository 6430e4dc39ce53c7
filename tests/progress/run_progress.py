#!/usr/bin/env python3
"""The progress line, seen on a pseudo-terminal (POSIX).

Usage: run_progress.py --exe PATH

A FIFO fed slowly shows the status line with bytes and messages but no
percentage, and the screen ends with the summary alone; a large sparse regular
input shows a percentage and ends with the failure message on a clean line;
with standard error redirected to a file no status byte is written at all.
"""

import argparse
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SEP = b"From a Wed Oct 13 14:23:52 2003\n"
MESSAGE = SEP + b"Subject: slow\n\n" + b"body line\n" * 20 + b"\n"
NOT_MBOX = b"maybe not unix mbox format file!"
STATUS = re.compile(rb"\r([^\r\n]*): (\d+\.\d) MB read, (?:(\d+)%, )?(\d+) messages")


def run_on_pty(args, cwd):
    """Runs the program with stdout and stderr on one pseudo-terminal; all it wrote."""
    master, slave = pty.openpty()
    process = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            process.kill()
            raise AssertionError("no output for 60 s")
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        out += chunk
    process.wait(timeout=60)
    os.close(master)
    return process.returncode, out.replace(b"\r\n", b"\n")  # the terminal's own LF -> CR LF


def screen_lines(text):
    """The lines a terminal shows: CR moves to column 0, later bytes overwrite."""
    lines = []
    for raw in text.split(b"\n"):
        line = bytearray()
        column = 0
        for part in re.split(rb"(\r)", raw):
            if part == b"\r":
                column = 0
                continue
            line[column:column + len(part)] = part
            column += len(part)
        lines.append(bytes(line).rstrip(b" "))
    return [line for line in lines if line]


def fed_slowly(fifo, seconds):
    with open(fifo, "wb") as f:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            f.write(MESSAGE * 2000)
            f.flush()
            time.sleep(0.1)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def fifo_case(exe, work):
    fifo = os.path.join(work, "slow")
    os.mkfifo(fifo)
    writer = threading.Thread(target=fed_slowly, args=(fifo, 2.0))
    writer.start()
    status, out = run_on_pty([exe, fifo], work)
    writer.join()
    check(status == 0, "status %d, output %r" % (status, out[-300:]))
    shown = STATUS.findall(out)
    check(shown, "no status line in %r" % out[:300])
    check(all(percent == b"" for _, _, percent, _ in shown), "a percentage for a pipe: %r" % shown[:3])
    check(any(int(messages) > 0 for _, _, _, messages in shown), "no messages counted: %r" % shown[:3])
    lines = screen_lines(out)
    check(re.fullmatch(rb".*quillet_out/slow_\$\$\$: \d+ messages", lines[-1]) is not None,
          "the last line is not the summary alone: %r" % lines[-1])
    check(len(lines) == 1, "status text left on the screen: %r" % lines)


def sparse_case(exe, work):
    # junk, then 3 GB of zeros that take no disk: read for a second or more,
    # then refused as no mailbox.
    path = os.path.join(work, "sparse")
    with open(path, "wb") as f:
        f.write(b"junk\n")
        f.truncate(3 << 30)
    status, out = run_on_pty([exe, path], work)
    check(status == 255, "status %d" % status)
    shown = STATUS.findall(out)
    check(shown, "no status line in %r" % out[:300])
    check(any(percent != b"" for _, _, percent, _ in shown), "no percentage for a regular file: %r" % shown[:3])
    lines = screen_lines(out)
    check(lines == [NOT_MBOX], "the screen does not end with the failure alone: %r" % lines)
    os.remove(path)


def redirected_case(exe, work):
    fifo = os.path.join(work, "slow2")
    os.mkfifo(fifo)
    writer = threading.Thread(target=fed_slowly, args=(fifo, 1.5))
    writer.start()
    with open(os.path.join(work, "err"), "wb") as err:
        done = subprocess.run([exe, fifo], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=err, timeout=60)
    writer.join()
    with open(os.path.join(work, "err"), "rb") as f:
        written = f.read()
    check(done.returncode == 0, "status %d" % done.returncode)
    check(written == b"", "standard error in a file got %r" % written[:200])


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args(argv).exe)
    passed = failed = 0
    for name, case in [("fifo_shows_bytes_and_messages_and_ends_clean", fifo_case),
                       ("regular_input_shows_a_percentage", sparse_case),
                       ("redirected_stderr_gets_no_status", redirected_case)]:
        work = tempfile.mkdtemp(prefix="quillet-progress-")
        try:
            shutil.copy2(exe, os.path.join(work, "quillet"))
            case(os.path.join(work, "quillet"), work)
            print("ok " + name)
            passed += 1
        except (AssertionError, subprocess.SubprocessError, OSError) as problem:
            print("FAIL %s\n  %s" % (name, problem))
            failed += 1
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

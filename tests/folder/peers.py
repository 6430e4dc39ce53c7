#!/usr/bin/env python3
"""Differential test of quillet's folder reading against two peers from Debian.

Usage: peers.py --exe PATH_TO_QUILLET --lib PATH_TO_LIBNKF32 [--keep]

One generated mbox is turned into a Maildir by mb2md and into an MH folder by
nmh's `inc -file MBOX -notruncate -silent +inbox` (with a private MH profile
in a temporary HOME). quillet converts all three, with and without -e; both
folders must give the Shuriken mailbox the mbox gives, but for what the
peers' own rules change, which is stated here and applied to the mbox's
output message by message:

mb2md (3.20)
  - drops the From_ line (as quillet does with the mbox);
  - keeps the empty line that closes each message before the next From_ line
    (and at the end of the mbox), which quillet's mbox rewrite drops: each
    message from the Maildir ends in one more empty line;
  - in the header (the lines before the first empty line) drops every line
    that starts with "From " and keeps ">From " lines as they are;
  - in the body unquotes ">From " to "From " (one level: ">>From " stays);
  - adds no header.
nmh inc (1.8)
  - drops the From_ line and the empty line before the next one, as quillet;
  - keeps ">From " lines as they are;
  - ends the header at the first line that is not a header field and puts an
    empty line there (its mark for the end of a header): before the first
    line of a message without a header;
  - ends a message at its first NUL byte: the rest of that message is lost;
  - mishandles empty lines at the start of a body (a body of only empty
    lines is dropped, one or two leading empty lines gain one more), so the
    generated bodies start with a text line;
  - adds no header (none was configured in the private profile).

Both peers split the mbox at every "From " line after an empty line, so the
generated mbox quotes such body lines, as mbox writers do; both keep CR and
0x1A bytes, which quillet drops whichever way it reads them. Exits 77 (skip)
when mb2md or nmh's inc is missing.
"""

import argparse
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
DELIM = (b"=" * 20 + b"KeyABCabc0123456789XYZxyz-Mailer-MailBox-Delmit-Line-Do-Not-Edit-JustSystem"
         + b"=" * 20 + b"\r\n")
INC_CANDIDATES = ["/usr/bin/mh/inc", "/usr/lib/mh/inc"]

WORDS = ("mail folder message delivery server backup release patch review draft meeting "
         "schedule report budget quarter kernel disk compiler").split()
JAPANESE = ["会議の予定", "来週の会議は水曜日です。", "ｶﾀｶﾅ", "表示とソース", "了解しました。"]


def find_inc():
    for path in INC_CANDIDATES:
        if os.access(path, os.X_OK):
            return path
    return shutil.which("inc")


# ---------------------------------------------------------------------------
# The mbox: messages as (text, facts); the text is what follows the From_ line.

def sentence(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12))).encode()


def body_line(rng, index):
    kind = rng.randrange(14)
    if kind == 0:
        return b">From quoted once " + sentence(rng)
    if kind == 1:
        return b">>From quoted twice " + sentence(rng)
    if kind == 2:
        return b"From nobody, not after an empty line"  # undated: no separator for anyone
    if kind == 3:
        return "日本語の本文 %s" % rng.choice(JAPANESE)
    if kind == 4:
        return sentence(rng) + b"\r"  # a CR LF line
    if kind == 5:
        return b"x" * rng.choice([254, 255, 256, 4000, 70000])
    if kind == 6:
        return b"tab\tand \x1a eof byte"
    return sentence(rng)


def make_message(rng, index):
    """(text, facts): facts says what the peers' rules need to know."""
    headerless = index % 17 == 5
    with_nul = index % 23 == 7
    lines = []
    if not headerless:
        lines += [b"Return-Path: <sender%d@example.com>" % index,
                  b"Subject: message %d %s" % (index, sentence(rng)),
                  b"Message-ID: <%d@example.com>" % index]
        if index % 3 == 0:
            lines.append(b"Status: RO")
        if index % 5 == 0:
            lines += [b"X-Folded: first part", b"\tsecond part"]
        lines.append(b"")
    else:
        lines.append(b"a message without a header %d" % index)
    previous_empty = lines[-1] == b""
    for n in range(rng.randint(1, 30)):
        line = body_line(rng, n)
        if isinstance(line, str):
            line = line.encode("euc_jp")
        if previous_empty and line.startswith(b"From "):
            line = b">" + line
        lines.append(line)
        previous_empty = line == b""
        if rng.randrange(6) == 0:
            lines.append(b"")
            previous_empty = True
    if with_nul:
        lines.append(b"before a NUL \0 after it")
        lines.append(b"and a line after")
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        lines.append(b"")  # empty lines closing the body
    text = b"".join(line + b"\n" for line in lines)
    return text, {"headerless": headerless}


def make_mbox(seed, count):
    rng = random.Random(seed)
    messages = [make_message(rng, i) for i in range(count)]
    out = []
    for i, (text, _) in enumerate(messages):
        out.append(b"From sender%d@example.com Wed Oct 13 14:%02d:%02d 2003\n" % (i, i // 60 % 60, i % 60))
        out.append(text)
        out.append(b"\n")  # the empty line that ends every message of an mbox
    return b"".join(out), [facts for _, facts in messages]


# ---------------------------------------------------------------------------
# Running quillet and the peers

def run_quillet(bin_dir, args, cwd, out_name):
    exe = os.path.join(bin_dir, "quillet")
    out = os.path.join(bin_dir, "quillet_out", out_name)
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run([exe] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, TMP=cwd))
    if done.returncode != 0:
        raise RuntimeError("quillet %s: status %d, %r" % (" ".join(args), done.returncode, done.stderr))
    with open(out, "rb") as f:
        return f.read()


def make_maildir(work, mbox):
    subprocess.run(["mb2md", "-s", mbox, "-d", os.path.join(work, "Maildir")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, HOME=work))
    return sorted(glob.glob(os.path.join(work, "Maildir", "*", "*")))


def make_mh_folder(work, mbox, inc):
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "Mail", "inbox"))
    profile = os.path.join(home, ".mh_profile")
    with open(profile, "w") as f:
        f.write("Path: %s\n" % os.path.join(home, "Mail"))
    env = dict(os.environ, HOME=home, MH=profile)
    subprocess.run([inc, "-file", mbox, "-notruncate", "-silent", "+inbox"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return os.path.join(home, "Mail", "inbox")


# ---------------------------------------------------------------------------
# The peers' rules, applied to the mbox's output

def split_messages(shuriken):
    """The messages of a Shuriken mailbox, each without its delimiter line."""
    if not shuriken.startswith(DELIM):
        raise AssertionError("output does not start with a delimiter line")
    return shuriken.split(DELIM)[1:]


def join_messages(messages):
    return b"".join(DELIM + m for m in messages)


def as_mb2md_gives(message, facts):
    lines = message.split(b"\r\n")
    header_end = lines.index(b"") if b"" in lines else len(lines)
    header = [line for line in lines[:header_end] if not line.startswith(b"From ")]
    body = [line[1:] if line.startswith(b">From ") else line for line in lines[header_end:]]
    return b"\r\n".join(header + body) + b"\r\n"  # the closing empty line it keeps


def as_inc_gives(message, facts):
    nul = message.find(b"\0")
    if nul >= 0:
        message = message[:nul]
        if not message.endswith(b"\r\n"):
            message += b"\r\n"
    if facts["headerless"]:
        message = b"\r\n" + message
    return message


def first_difference(expected, actual):
    exp, act = split_messages(expected), split_messages(actual)
    if len(exp) != len(act):
        return "%d messages expected, %d found" % (len(exp), len(act))
    for i, (e, a) in enumerate(zip(exp, act)):
        if e != a:
            at = next((k for k in range(min(len(e), len(a))) if e[k] != a[k]), min(len(e), len(a)))
            return "message %d differs at byte %d: expected %r, found %r" % (i, at, e[max(0, at - 30):at + 30],
                                                                              a[max(0, at - 30):at + 30])
    return "outputs differ"


def check(label, expected, actual):
    if expected == actual:
        print("ok %s (%d bytes)" % (label, len(actual)))
        return True
    print("FAIL %s: %s" % (label, first_difference(expected, actual)))
    return False


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--seed", type=int, default=20031013)
    parser.add_argument("--messages", type=int, default=300)
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args(argv)

    inc = find_inc()
    if shutil.which("mb2md") is None or inc is None:
        print("skip: mb2md or nmh's inc is not installed (apt-get install mb2md nmh)")
        return SKIP

    work = os.path.realpath(tempfile.mkdtemp(prefix="quillet-peers-"))
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        shutil.copy2(options.exe, os.path.join(bin_dir, "quillet"))
        shutil.copy2(options.lib, os.path.join(bin_dir, os.path.basename(options.lib)))
        data, facts = make_mbox(options.seed, options.messages)
        mbox = os.path.join(work, "inbox.mbox")
        with open(mbox, "wb") as f:
            f.write(data)
        maildir_files = make_maildir(work, mbox)
        mh = make_mh_folder(work, mbox, inc)
        mh_files = [n for n in os.listdir(mh) if n.isdigit()]
        if len(maildir_files) != len(facts) or len(mh_files) != len(facts):
            print("FAIL the peers split the mbox into %d (mb2md) and %d (inc) messages, not %d"
                  % (len(maildir_files), len(mh_files), len(facts)))
            return 1

        results = []
        for option in [[], ["-e"]]:
            label = " ".join(option + ["folder"])
            from_mbox = split_messages(run_quillet(bin_dir, option + ["inbox.mbox"], work, "inbox_$$$.mbox"))
            if len(from_mbox) != len(facts):
                print("FAIL quillet %s inbox.mbox gave %d messages, not %d" % (label, len(from_mbox), len(facts)))
                return 1
            maildir_out = run_quillet(bin_dir, option + ["Maildir"], work, "Maildir_$$$")
            mh_out = run_quillet(bin_dir, option + [os.path.relpath(mh, work)], work, "inbox_$$$")
            results.append(check("mb2md Maildir, quillet %s" % label,
                                 join_messages(as_mb2md_gives(m, f) for m, f in zip(from_mbox, facts)),
                                 maildir_out))
            results.append(check("nmh inc MH folder, quillet %s" % label,
                                 join_messages(as_inc_gives(m, f) for m, f in zip(from_mbox, facts)), mh_out))
        failed = results.count(False)
        print("%d passed, %d failed" % (len(results) - failed, failed))
        return 1 if failed else 0
    finally:
        if options.keep:
            print("kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Round trip through quillet's two directions over generated mailboxes,
judged by readers that no one here wrote.

For each seeded random mbox M that `quillet M` accepts:

    S  = quillet M          the Shuriken mailbox
    B  = quillet -u S       back to an mbox (mboxrd)
    S2 = quillet B          forward again

and these must hold:

 1. Python's mailbox.mbox reads B into exactly the messages of S (split at
    its delimiter lines, CR LF read as LF), after one level of >From
    quoting is undone. The one change: a last line without a line end gets
    one, as an mbox cannot hold a message without it.
 2. S2 is S but for one more '>' before every line that begins with '>'s
    and "From " (and the line end that 1. adds).
 3. Every separator line of B is "From ADDRESS Www Mmm dd hh:mm:ss yyyy"
    with a true weekday and an address without white space or colon; where
    a message's Date field is of the plain RFC 5322 form, the date is the
    one Python's email.utils finds, in UTC.
 4. procmail's formail -s splits B into the same messages (separator line,
    message, empty line), wherever each message begins with a header field
    formail knows (it takes a "From " line followed by anything else for
    body text, and so would merge such a message into the one before).

Usage: run_roundtrip.py --exe PATH [--count N] [--seed S] [--keep]
"""

import argparse
import calendar
import email.utils
import mailbox
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

DELIM = (b"=" * 20
         + b"KeyABCabc0123456789XYZxyz-Mailer-MailBox-Delmit-Line-Do-Not-Edit-JustSystem"
         + b"=" * 20)
WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

# ---------------------------------------------------------------------------
# Generated mailboxes

WORDS = (b"the of and mail From from > >From box line quoted message date zone header body "
         b"\x82\xa0\x82\xa2 \xe3\x81\x82 caf\xe9 = =3D =E3=81 : ; , < > ( ) \" \\ @ -- . ..").split(b" ")

RETURN_PATHS = [b"<alice@example.org>", b"<>", b" < bob@example.net > ", b"<@relay.example:carol@example.com>",
                b"alice@example.org", b"<john doe@example.org>", b"<a:b@example.org>", b"<" + b"r" * 300 + b">",
                b"<Mon>", b"<us\xe9r@example.org>", b"<dave@example.org> (comment)", b"(c) <eve@example.org>",
                b"<x\x00y@example.org>", b"<unclosed@example.org", b"", b"<mallory@example.org>\r\n\t(folded)"]
FROMS = [b"Alice <alice@example.org>", b"\"Doe, John\" <john@example.org>", b"bob@example.net (Bob)",
         b"=?ISO-2022-JP?B?GyRCJEIbKEI=?= <taro@example.jp>", b"Friends: a@example.org, b@example.org;",
         b"\"x <fake@example.org>\" <real@example.org>", b"<>", b"nobody", b"\x82\xa0 <sjis@example.jp>"]
ZONES = ["+0000", "+0900", "-0500", "-0230", "+1345", "GMT", "UT", "EST", "EDT", "CST", "CDT", "MST", "MDT",
         "PST", "PDT", "JST", "Z", "A", "M", "Y", "CEST", ""]


def date_value(rng):
    """A Date value: mostly RFC 5322, some obsolete, some broken."""
    t = rng.randint(-10 ** 9, 4 * 10 ** 9)
    y, mo, d, h, mi, s, wd = utc_fields(t)
    kind = rng.random()
    zone = rng.choice(ZONES)
    if kind < 0.5:
        return "%s, %d %s %04d %02d:%02d:%02d %s" % (WEEKDAYS[wd], d, MONTHS[mo - 1], y, h, mi, s, zone)
    if kind < 0.6:
        return "%d %s %02d %02d:%02d %s (comment)" % (d, MONTHS[mo - 1], y % 100, h, mi, zone)
    if kind < 0.7:
        return "%s %s %2d %02d:%02d:%02d %04d" % (WEEKDAYS[wd], MONTHS[mo - 1], d, h, mi, s, y)
    if kind < 0.8:
        return "%s,\r\n %d %s\r\n\t%04d %02d:%02d:%02d %s" % (WEEKDAYS[wd], d, MONTHS[mo - 1], y, h, mi, s, zone)
    return rng.choice(["yesterday", "", "32 Oct 2003 10:00:00 +0000", "Mon, 13 Oct 2003 25:00 +0000",
                       "2003-10-13T14:23:52Z", "Mon, 13 Oct 2003 14:23:52 +09", "\x00"])


def utc_fields(t):
    g = time.gmtime(t)
    return g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday


def separator(rng):
    """A separator line the forward rewrite takes as one."""
    y, mo, d, h, mi, s, wd = utc_fields(rng.randint(0, 2 * 10 ** 9))
    sender = rng.choice([b"a@example.org", b"MAILER-DAEMON", b"x", b"-"])
    tail = rng.choice([b"", b"", b" +0900", b" remote from x"])
    return b"From %s %s %s %2d %02d:%02d:%02d %d%s" % (sender, WEEKDAYS[wd].encode(), MONTHS[mo - 1].encode(),
                                                     d, h, mi, s, y, tail)


def text(rng, low, high):
    out = b""
    target = rng.randint(low, high)
    while len(out) < target:
        out += rng.choice(WORDS) + b" "
    return out.rstrip(b" ")


def header_lines(rng):
    lines = []
    if rng.random() < 0.7:
        lines.append(b"Return-Path: " + rng.choice(RETURN_PATHS))
    for _ in range(rng.choice([0, 0, 1, 2])):
        lines += [b"Received: from relay.example (relay [192.0.2.1])",
                  b"\tby mx.example; " + date_value(rng).encode("latin-1")]
    if rng.random() < 0.8:
        lines.append(b"From: " + rng.choice(FROMS))
    if rng.random() < 0.8:
        lines.append(b"Date: " + date_value(rng).encode("latin-1"))
    lines.append(b"Subject: " + text(rng, 0, 60))
    if rng.random() < 0.3:
        lines += [b"X-Folded: " + text(rng, 5, 40), b" " + text(rng, 5, 40)]
    if rng.random() < 0.1:
        lines.append(b"X-Long: " + b"h" * rng.randint(250, 3000))
    if rng.random() < 0.1:
        lines.append(b"X-Odd: nul\x00 and \xff bytes")
    if rng.random() < 0.1:
        lines.insert(rng.randrange(len(lines) + 1), b"junk line without a colon")
    if rng.random() < 0.2:
        rng.shuffle(lines)  # a continuation line may now come first, or after another field
    return lines


def body_line(rng):
    r = rng.random()
    if r < 0.35:
        return text(rng, 0, 70)
    if r < 0.45:
        return b""
    if r < 0.55:
        return b"From " + text(rng, 0, 40)
    if r < 0.65:
        return b">" * rng.randint(1, 4) + b"From " + text(rng, 0, 30)
    if r < 0.68:
        return rng.choice([b"From", b">From", b">>", b"> From x", b"Fro", b"From\t", b">>>From"])
    if r < 0.70:
        # Now and then a new message in M, whose first line is then this one's next.
        return separator(rng) if rng.random() < 0.25 else text(rng, 0, 70)
    if r < 0.75:
        return b"x" * rng.randint(250, 5000)
    if r < 0.80:
        return bytes(rng.choice(b"\x00\x80\x9f\xa0\xfe\xffaZ ") for _ in range(rng.randint(1, 40)))
    if r < 0.85:
        return text(rng, 0, 40) + b"\r"  # a CR LF line end in M
    if r < 0.88:
        return b"a\rb" + b"\r" * rng.randint(1, 3) + b"c"
    if r < 0.90:
        return rng.choice([DELIM, b"=" + DELIM, DELIM + b" ", b"=20", b"="])
    if r < 0.92:
        return b"From x" + b":" * rng.randint(1, 3) + text(rng, 0, 20)
    return text(rng, 20, 200)


def generate_mbox(rng):
    """A random mbox. Most are accepted by the forward rewrite."""
    lines = []
    if rng.random() < 0.1:
        lines += [b"preamble", b""]
    for n in range(rng.randint(1, 10)):
        lines.append(separator(rng) if n or rng.random() < 0.95 else b"From nobody")
        if rng.random() < 0.05 and n:
            continue  # an empty message: two separators in a row
        lines += header_lines(rng)
        if rng.random() < 0.9:
            lines.append(b"")
            lines += [body_line(rng) for _ in range(rng.randint(0, 25))]
        if rng.random() < 0.03:
            lines.append(b"y" * rng.randint(1 << 20, 2 << 20))  # longer than the 1 MiB buffers
        if rng.random() < 0.7:
            lines.append(b"")
    data = b"\n".join(lines) + b"\n"
    if rng.random() < 0.15:
        data = data.replace(b"\n", b"\r\n")
    if rng.random() < 0.1:
        data = data.rstrip(b"\r\n")  # last line without line end
    if rng.random() < 0.01:
        data = data[:len(data) // 2] + b"\x1a" + data[len(data) // 2:]
    return data


# ---------------------------------------------------------------------------
# What the results must be

def shuriken_messages(s):
    """The messages of a Shuriken mailbox the forward rewrite wrote (every
    line ends in CR LF, but perhaps the last), LF line ends, each ending in
    a line end."""
    lines = s.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    assert lines[0] == DELIM, "the forward rewrite's output begins with the delimiter line"
    messages = []
    for line in lines:
        if line == DELIM:
            messages.append([])
        else:
            messages[-1].append(line)
    return [b"".join(line + b"\n" for line in m) for m in messages]


QUOTED = re.compile(rb"^>(>*From )", re.M)
TO_QUOTE = re.compile(rb"^(>*From )", re.M)
SEPARATOR = re.compile(rb"^([!-~]+) (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       rb"([ 123]\d) (\d\d):(\d\d):(\d\d) (\d{4})$")
PLAIN_DATE = re.compile(r"^\s*((Mon|Tue|Wed|Thu|Fri|Sat|Sun), )?\d{1,2} [A-Z][a-z][a-z] \d{4} "
                        r"\d\d:\d\d:\d\d ([+-]\d{4}|GMT|UT|EST|EDT|CST|CDT|MST|MDT|PST|PDT)\s*$")
FIELD = re.compile(rb"^[!-9;-~]+:")
# Fields that formail takes for the start of a message after a "From " line.
FORMAIL_FIRST = re.compile(rb"^(Return-Path|Received|From|Date|Subject|Message-ID|To|X-[A-Za-z-]+):", re.I)


def headers_and_body(message):
    """The header block (the fields, with their folded lines) and the body
    after it, without the empty line between them. formail puts in that
    empty line where a message has none."""
    lines = message.split(b"\n")
    n = 0
    while n < len(lines) and (FIELD.match(lines[n]) or (n and lines[n][:1] in (b" ", b"\t"))):
        n += 1
    rest = b"\n".join(lines[n:])
    return b"\n".join(lines[:n]), rest[1:] if rest.startswith(b"\n") else rest


def plain_date(message):
    """The Date value when the header block is all well-formed fields and
    the value has the plain form; else None."""
    head = message.split(b"\n\n", 1)[0].split(b"\n")
    if not head or not FIELD.match(head[0]):
        return None
    date = None
    for i, line in enumerate(head):
        if not (FIELD.match(line) or line[:1] in (b" ", b"\t")):
            return None
        if date is None and line.lower().startswith(b"date:"):
            value = line[5:]
            for more in head[i + 1:]:
                if more[:1] not in (b" ", b"\t"):
                    break
                value += b" " + more
            date = value
    if date is None:
        return None
    try:
        value = date.decode("ascii")
    except UnicodeDecodeError:
        return None
    return value if PLAIN_DATE.match(value) else None


def check_separator(from_line, message, problems):
    m = SEPARATOR.match(from_line)
    if not m:
        problems.append("separator line not of the asctime form: %r" % from_line)
        return
    address, weekday, month, day, hh, mm, ss, year = m.groups()
    if b":" in address or b"\"" in address:
        problems.append("separator address %r" % address)
    fields = (int(year), MONTHS.index(month.decode()) + 1, int(day), int(hh), int(mm), int(ss))
    t = calendar.timegm(fields + (0, 0, 0))
    if WEEKDAYS[time.gmtime(t).tm_wday] != weekday.decode():
        problems.append("wrong weekday in %r" % from_line)
    value = plain_date(message)
    if value is not None:
        parsed = email.utils.parsedate_tz(value)
        # email.utils carries a day past the month's end into the next month;
        # such a date is no date here, and the unit tests see to it.
        if parsed is not None and parsed[9] is not None and 1 <= parsed[2] <= calendar.monthrange(*parsed[:2])[1]:
            expected = email.utils.mktime_tz(parsed)
            if expected != t:
                problems.append("separator date %r, email.utils reads Date %r as %s"
                                % (from_line, value, time.asctime(time.gmtime(expected))))


# ---------------------------------------------------------------------------
# Running

class Runner:
    def __init__(self, exe, work):
        self.dir = work
        self.exe = os.path.join(work, os.path.basename(exe))
        shutil.copy2(exe, self.exe)
        self.out = os.path.join(work, "quillet_out")

    def run(self, *args):
        done = subprocess.run([self.exe, *args], cwd=self.dir, capture_output=True, timeout=120)
        return done.returncode, done.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def formail_split(path, work):
    """formail -s's messages, in order."""
    parts = os.path.join(work, "formail")
    shutil.rmtree(parts, ignore_errors=True)
    os.mkdir(parts)
    with open(path, "rb") as f:
        subprocess.run(["formail", "-s", "sh", "-c", 'cat > "$0/$FILENO"', parts], stdin=f, check=True,
                       timeout=120)
    return [read(os.path.join(parts, name)) for name in sorted(os.listdir(parts))]


def first_difference(label, expected, got):
    """Where two byte strings part, with a little of each from there."""
    at = next((i for i, (x, y) in enumerate(zip(expected, got)) if x != y), min(len(expected), len(got)))
    return ("%s differs at byte %d of %d/%d: expected %r, got %r"
            % (label, at, len(expected), len(got), expected[max(0, at - 40):at + 60], got[max(0, at - 40):at + 60]))


def check_one(runner, index, m, stats):
    """Problems found for mailbox m (a list of strings)."""
    name = "m%d" % index
    with open(os.path.join(runner.dir, name), "wb") as f:
        f.write(m)
    status, err = runner.run(name)
    if status != 0:
        if err in (b"no data!\n", b"maybe not unix mbox format file!\n"):
            stats["refused"] += 1
            return []
        return ["forward run failed: %d %r" % (status, err)]
    s_path = os.path.join(runner.out, name + "_$$$")
    status, err = runner.run("-u", os.path.relpath(s_path, runner.dir))
    if status != 0 or err:
        return ["quillet -u failed: %d %r" % (status, err)]
    b_path = s_path + ".mbox"
    status, err = runner.run(os.path.relpath(b_path, runner.dir))
    if status != 0 or err:
        return ["forward run of the mbox failed: %d %r" % (status, err)]
    s, b, s2 = read(s_path), read(b_path), read(os.path.join(runner.out, name + "_$$$_$$$.mbox"))

    problems = []
    expected = shuriken_messages(s)
    box = mailbox.mbox(b_path, create=False)
    keys = box.keys()
    raw = [box.get_bytes(k) for k in keys]
    got = [QUOTED.sub(rb"\1", x) for x in raw]
    if got != expected:
        problems.append("Python's mailbox finds %d messages, the Shuriken mailbox holds %d" % (len(got), len(expected)))
        for i, (x, y) in enumerate(zip(expected, got)):
            if x != y:
                problems.append(first_difference("  message %d" % i, x, y))
                break
    from_lines = [box.get_message(k).get_from().encode("latin-1", "surrogateescape") for k in keys]
    box.close()
    for from_line, message in zip(from_lines, expected):
        check_separator(from_line, message, problems)
    stats["messages"] += len(expected)
    stats["dates_checked"] += sum(plain_date(x) is not None for x in expected)

    expected_s2 = TO_QUOTE.sub(rb">\1", s) + (b"" if s.endswith(b"\r\n") else b"\r\n")
    if s2 != expected_s2:
        problems.append(first_difference("forward again", expected_s2, s2))

    if all(FORMAIL_FIRST.match(x) for x in expected):
        parts = formail_split(b_path, runner.dir)
        if len(parts) != len(raw):
            problems.append("formail finds %d messages, Python %d" % (len(parts), len(raw)))
        for i, (f, x, part) in enumerate(zip(from_lines, raw, parts)):
            # formail writes the separator line, the message and the empty line.
            head = b"From " + f + b"\n"
            if not (part.startswith(head) and part.endswith(b"\n")):
                problems.append(first_difference("  formail message %d" % i, head + x + b"\n", part))
                break
            want, have = headers_and_body(x), headers_and_body(part[len(head):-1])
            if want != have:
                problems.append(first_difference("  formail message %d header" % i, want[0], have[0]))
                problems.append(first_difference("  formail message %d body" % i, want[1], have[1]))
                break
        stats["formail_mailboxes"] += 1
        stats["formail_messages"] += len(parts)
    for path in (s_path, b_path, os.path.join(runner.out, name + "_$$$_$$$.mbox"), os.path.join(runner.dir, name)):
        os.remove(path)
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description="Round trip through quillet and back, judged by peers.")
    parser.add_argument("--exe", required=True)
    parser.add_argument("--count", type=int, default=600, help="mailboxes to generate")
    parser.add_argument("--seed", type=int, default=20031013)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    options = parser.parse_args(argv)
    if shutil.which("formail") is None:
        print("formail is missing: install procmail (scripts/install-deps.sh)")
        return 1
    work = tempfile.mkdtemp(prefix="quillet-roundtrip-")
    stats = dict(refused=0, messages=0, dates_checked=0, formail_mailboxes=0, formail_messages=0)
    failed = 0
    try:
        runner = Runner(os.path.abspath(options.exe), work)
        for i in range(options.count):
            rng = random.Random("%d/%d" % (options.seed, i))
            m = generate_mbox(rng)
            problems = check_one(runner, i, m, stats)
            if problems:
                failed += 1
                kept = os.path.join(work, "failed-%d.mbox" % i)
                with open(kept, "wb") as f:
                    f.write(m)
                print("FAIL mailbox %d (seed %d, kept as %s)" % (i, options.seed, kept))
                for line in problems[:12]:
                    print("  " + line)
    finally:
        if options.keep or failed:
            print("work directory: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    accepted = options.count - stats["refused"]
    print("%d mailboxes: %d round trips, %d refused by the forward rewrite; %d messages, %d plain Date "
          "fields checked against email.utils; formail split %d mailboxes, %d messages; %d failed"
          % (options.count, accepted, stats["refused"], stats["messages"], stats["dates_checked"],
             stats["formail_mailboxes"], stats["formail_messages"], failed))
    return 1 if failed or accepted == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Checks the manual page: mandoc -T lint finds nothing, and every message of
the driver's failure table is in it, word for word up to its path.

Usage: check_man_page.py MANPAGE DRIVER_SOURCE
Exits 77 (skipped) when mandoc is missing (Debian package mandoc).
"""

import re
import shutil
import subprocess
import sys

# SEE ALSO names formail(1) and nkf(1), which need not be installed where the
# check runs; mandoc reports those and nothing else is let through.
NOT_INSTALLED = re.compile(r"referenced manual not found|outdated mandoc\.db")


def lint_problems(page):
    done = subprocess.run(["mandoc", "-T", "lint", page], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return [line for line in done.stdout.splitlines() if line and not NOT_INSTALLED.search(line)]


def rendered_text(page):
    done = subprocess.run(["mandoc", "-T", "ascii", page], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True)
    # Bold and underline come as overstrikes: "X\bX", "_\bX".
    return re.sub(r".\x08", "", done.stdout.decode("ascii"))


def driver_messages(source):
    """The message texts of the driver's failure table ({Failure::x, "text\\n"}),
    each cut before its "%s": the page writes the path as an argument."""
    with open(source, encoding="utf-8") as f:
        formats = re.findall(r'\{Failure::\w+, "([^"]*)\\n"\}', f.read())
    return [text.split("%s")[0].strip() for text in formats]


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    page, source = argv
    if shutil.which("mandoc") is None:
        print("mandoc is missing (apt-get install mandoc): skipped")
        return 77
    problems = ["mandoc -T lint: " + line for line in lint_problems(page)]
    messages = driver_messages(source)
    if not messages:
        problems.append("found no failure table in %s" % source)
    text = rendered_text(page)
    problems += ["the manual page lacks the message %r" % m for m in messages if m not in text]
    for problem in problems:
        print("FAIL " + problem)
    if not problems:
        print("ok %s: lint clean, %d messages" % (page, len(messages)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

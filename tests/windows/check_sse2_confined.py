#!/usr/bin/env python3
"""Checks that nkf32.dll uses SSE registers only inside its SSE2 path.

Usage: check_sse2_confined.py OBJDUMP DLL

Disassembles DLL (unstripped, as the build leaves it) and lists every
function with an instruction on an xmm or mmx register.  Passes when the
SSE2 path nkf32::convert_sse2 is such a function and no other one is:
everything else, up to the cpuid check that picks the path, then runs on a
CPU without SSE2.  Prints each offending function with a sample instruction.
"""

import re
import subprocess
import sys

SSE2_PATH = "convert_sse2"  # part of the mangled name of nkf32::convert_sse2
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
VECTOR_REGISTER = re.compile(r"%x?mm[0-9]")


def functions_using_vector_registers(objdump, dll):
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", dll],
                             stdout=subprocess.PIPE, check=True, text=True).stdout
    found = {}
    function = None
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            function = match.group(1)
        elif VECTOR_REGISTER.search(line):
            found.setdefault(function, line.strip())
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = functions_using_vector_registers(*argv)
    ok = True
    if not any(SSE2_PATH in name for name in found if name):
        print("FAIL no function named like %s uses SSE registers: is the DLL "
              "stripped, or the SSE2 path gone?" % SSE2_PATH)
        ok = False
    for name, sample in sorted(found.items(), key=lambda item: str(item[0])):
        if name is None or SSE2_PATH not in name:
            print("FAIL %s uses SSE registers outside the SSE2 path: %s" % (name, sample))
            ok = False
        else:
            print("ok   %s (the SSE2 path)" % name)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Times a baseline and a command in alternation, so that both meet the same
state of the machine, and writes each one's times as hyperfine's JSON does.

    pairs.py RUNS PREPARE BASE.json BASE_COMMAND CMD.json COMMAND

Each pair runs PREPARE, the baseline, PREPARE, the command; one pair first
as a warm-up. User and system time are those of the shell and what it ran.
"""

import json
import os
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    process = subprocess.Popen(["sh", "-c", command], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    return wall, usage.ru_utime, usage.ru_stime


def main():
    runs, prepare = int(sys.argv[1]), sys.argv[2]
    commands = [(sys.argv[3], sys.argv[4]), (sys.argv[5], sys.argv[6])]
    measured = {out: [] for out, _ in commands}
    for i in range(runs + 1):
        for out, command in commands:
            subprocess.run(["sh", "-c", prepare], check=True)
            result = timed(command)
            if i > 0:
                measured[out].append(result)
    for out, command in commands:
        times = [m[0] for m in measured[out]]
        with open(out, "w") as f:
            json.dump({"results": [{"command": command, "times": times, "median": statistics.median(times),
                                    "mean": statistics.mean(times),
                                    "user": statistics.mean(m[1] for m in measured[out]),
                                    "system": statistics.mean(m[2] for m in measured[out])}]}, f)


if __name__ == "__main__":
    main()

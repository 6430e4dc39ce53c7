#!/usr/bin/env python3
"""Writes a benchmark Maildir of N messages of about S MiB in all.

    gen_maildir.py DIR --messages N --size-mib S [--seed S] [--summary FILE]

The messages are gen_mbox.py's (its pool of varied English messages, headers
without the From_ line), one file each: a fifth in new/, the rest in cur/
with ":2,S", named TIME.M<n>P<pid>.bench with the delivery time rising. Small
and large pool entries are mixed to reach the size asked for. The summary
(DIR.json unless --summary names another file) records what quillet must
write: one delimiter line per message and each LF as CR LF.
"""

import argparse
import json
import os
import random
import shutil

import gen_mbox

DELIMITER_LINE = len(gen_mbox.DELIMITER) + 2


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--messages", type=int, required=True)
    ap.add_argument("--size-mib", type=float, required=True)
    ap.add_argument("--seed", type=int, default=20031013)
    ap.add_argument("--summary")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    text = gen_mbox.Text(rng, False)
    pool = [gen_mbox.Message(rng, text) for _ in range(gen_mbox.POOL_SIZE)]
    small = [m for m in pool if len(m.body) < 8192]
    mean = args.size_mib * gen_mbox.MIB / args.messages

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(args.out, sub))
    in_bytes = out_bytes = out_lines = 0
    t = 1066022632
    for n in range(args.messages):
        # Large entries (attachments) only while the total is below the mean.
        m = rng.choice(pool if in_bytes < mean * n else small)
        head, head_lines = gen_mbox.emit(m, n, t, args.seed)
        data = head[head.index(b"\n") + 1:] + m.body
        name = "%d.M%dP%d.bench" % (t, n, 4242)
        t += rng.randint(30, 40000)
        path = os.path.join(args.out, "new", name) if rng.random() < 0.2 else \
            os.path.join(args.out, "cur", name + ":2,S")
        with open(path, "wb") as f:
            f.write(data)
        lines = data.count(b"\n")
        in_bytes += len(data)
        out_bytes += DELIMITER_LINE + len(data) + lines
        out_lines += 1 + lines

    summary = {"path": args.out, "seed": args.seed, "messages": args.messages, "input_bytes": in_bytes,
               "output_lines": out_lines, "output_bytes": out_bytes}
    with open(args.summary or args.out.rstrip("/") + ".json", "w") as s:
        json.dump(summary, s, indent=1)
        s.write("\n")
    print(json.dumps(summary))


if __name__ == "__main__":
    main()

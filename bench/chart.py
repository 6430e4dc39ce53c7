#!/usr/bin/env python3
"""Draws the headline comparison of a bench/run.sh results directory as SVG.

    chart.py RESULTS_DIR OUTPUT.svg

One panel per platform: the median wall time of each command of the rewrite
and Japanese groups (Linux) and of the Windows groups (the build under wine),
on a logarithmic axis, each bar labelled with its multiple of the group's
baseline (cat, or the copy program built with the same toolchain).
"""

import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FormatStrFormatter, NullFormatter  # noqa: E402

from report import rows  # noqa: E402

PANELS = [
    ("Linux, native", ["rewrite", "japanese"]),
    ("32-bit Windows build under wine", ["windows", "windows-japanese"]),
]
JAPANESE = {"japanese", "windows-japanese"}
MIB = 1 << 20


def bars(measured, groups):
    out = []
    for group in groups:
        members = [r for r in measured if r["group"] == group]
        if not members:
            continue
        base = members[0]["median"]
        for r in members:
            what = f"{r['size'] / MIB:.0f} MiB" + (" EUC-JP" if group in JAPANESE else "")
            out.append((f"{r['label']} ({what})", r["median"], r["median"] / base, r["label"].startswith("quillet")))
    return out


def main():
    results, output = sys.argv[1], sys.argv[2]
    measured = rows(results)
    panels = [(title, bars(measured, groups)) for title, groups in PANELS]
    panels = [(t, b) for t, b in panels if b]
    heights = [max(2.0, 0.38 * len(b) + 0.9) for _, b in panels]
    fig, axes = plt.subplots(len(panels), 1, figsize=(8.5, sum(heights)),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    for ax, (title, data) in zip(axes[:, 0], panels):
        labels = [d[0] for d in data][::-1]
        times = [d[1] for d in data][::-1]
        colors = ["#c0392b" if d[3] else "#7f8c8d" for d in data][::-1]
        ax.barh(labels, times, color=colors)
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(FormatStrFormatter("%g"))
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.set_title(title, loc="left", fontsize=11)
        ax.set_xlabel("median wall time, seconds (log scale; shorter is faster)")
        for y, d in enumerate(data[::-1]):
            ax.text(d[1] * 1.05, y, f"{d[1]:.2f} s  ({d[2]:.2f}×)", va="center", fontsize=8)
        ax.set_xlim(min(times) * 0.5, max(times) * 4)
        ax.tick_params(axis="y", labelsize=8)
    fig.tight_layout()
    fig.savefig(output)


if __name__ == "__main__":
    main()

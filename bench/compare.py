#!/usr/bin/env python3
"""Side-by-side figures from Google Benchmark JSON output.

    compare.py RESULTS.json OURS=REFERENCE[@METRIC] ...

For each pair prints the median of METRIC over the repetitions of both
benchmarks and their ratio ours/reference. METRIC is a counter name or one
of real_time, cpu_time (default: items_per_second). Names are matched up to
the first '/', so "BM_X" stands for "BM_X/real_time" and the like.
"""
import json
import statistics
import sys


def runs_by_name(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(b["run_name"].split("/")[0], []).append(b)
    return runs


def median(runs, name, metric):
    values = [r[metric] for r in runs.get(name, []) if metric in r]
    return statistics.median(values) if values else None


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs = runs_by_name(argv[1])
    print(f"| ours | reference | metric | ours | reference | ratio |")
    print(f"|---|---|---|---|---|---|")
    status = 0
    for pair in argv[2:]:
        names, _, metric = pair.partition("@")
        ours, _, ref = names.partition("=")
        metric = metric or "items_per_second"
        a, b = median(runs, ours, metric), median(runs, ref, metric)
        if a is None or b is None:
            print(f"| {ours} | {ref} | {metric} | missing | missing | - |")
            status = 1
            continue
        print(f"| {ours} | {ref} | {metric} | {a:.4g} | {b:.4g} | {a / b:.2f} |")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

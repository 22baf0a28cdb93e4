#!/usr/bin/env python3
"""Side-by-side figures from Google Benchmark JSON output.

    compare.py RESULTS.json OURS[=REFERENCE][@METRIC] ...

For each pair prints the median of METRIC over the repetitions of both
benchmarks and their ratio ours/reference (a figure alone when there is no
reference, with the range of its repetitions). METRIC is a counter name or one of real_time, cpu_time
(default: items_per_second). Names leave out the run options, so
"BM_X/8" stands for "BM_X/8/iterations:5000/real_time".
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
        parts = [p for p in b["run_name"].split("/")
                 if not p.startswith(("iterations:", "real_time", "min_time:", "repeats:"))]
        runs.setdefault("/".join(parts), []).append(b)
    return runs


def values_of(runs, name, metric):
    return [r[metric] for r in runs.get(name, []) if metric in r]


def median(runs, name, metric):
    values = values_of(runs, name, metric)
    return statistics.median(values) if values else None


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs = runs_by_name(argv[1])
    print("| ours | reference | metric | ours | reference | ratio ours/reference |")
    print("|---|---|---|---|---|---|")
    status = 0
    for pair in argv[2:]:
        names, _, metric = pair.partition("@")
        ours, _, ref = names.partition("=")
        metric = metric or "items_per_second"
        a = median(runs, ours, metric)
        if not ref:
            values = values_of(runs, ours, metric)
            figure = "missing" if a is None else f"{a:.4g} ({min(values):.3g} to {max(values):.3g})"
            print(f"| {ours} | - | {metric} | {figure} | - | - |")
            status = status or (a is None)
            continue
        b = median(runs, ref, metric)
        if a is None or b is None:
            print(f"| {ours} | {ref} | {metric} | missing | missing | - |")
            status = 1
            continue
        ratio = f"{a / b:.2f}" if b else "-"
        print(f"| {ours} | {ref} | {metric} | {a:.4g} | {b:.4g} | {ratio} |")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

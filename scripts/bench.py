#!/usr/bin/env python3
"""Runs the benchmarks of a Release build and prints one table.

Usage: scripts/bench.py BUILD_DIR [--only SECTION[,SECTION...]] [--json FILE]

Sections: micro (the Google Benchmark programs), and the figures measured
side by side in this one run. Every figure is a ratio or a per-unit cost of
two things measured in the same run; no figure compares absolute times
across runs. A section whose tools are missing prints a row saying so and
the run goes on.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Table:
    """Rows of (figure, case, value, goal or note)."""

    def __init__(self):
        self.rows = []

    def add(self, figure, case, value, note=""):
        self.rows.append((figure, case, value, note))
        # Progress on stderr, so a long run shows where it is.
        print(f"  {figure:<12} {case:<44} {value:>16}  {note}", file=sys.stderr, flush=True)

    def render(self):
        heads = ("figure", "case", "value", "goal / note")
        widths = [max(len(str(r[i])) for r in self.rows + [heads]) for i in range(4)]
        line = "+-" + "-+-".join("-" * w for w in widths) + "-+"
        out = [line, "| " + " | ".join(h.ljust(w) for h, w in zip(heads, widths)) + " |", line]
        last = None
        for r in self.rows:
            if last is not None and r[0] != last:
                out.append(line)
            last = r[0]
            cells = [str(r[0]).ljust(widths[0]), str(r[1]).ljust(widths[1]),
                     str(r[2]).rjust(widths[2]), str(r[3]).ljust(widths[3])]
            out.append("| " + " | ".join(cells) + " |")
        out.append(line)
        return "\n".join(out)


def machine():
    model, cores = "unknown", os.cpu_count()
    try:
        info = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        for line in info.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "Model name":
                model = value.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return model, cores


def fmt(value, digits=3):
    if value is None:
        return "-"
    if isinstance(value, int):
        return f"{value:,}"
    if abs(value) >= 1000:
        return f"{value:,.0f}"
    return f"{value:.{digits}g}" if abs(value) < 1 else f"{value:.{digits + 1}g}"


def run_json(cmd, timeout=600):
    """Runs a program that prints one JSON document on stdout."""
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({proc.returncode}):\n{proc.stderr[-2000:]}")
    return json.loads(proc.stdout)


# --- Google Benchmark programs ----------------------------------------------

def micro(build, table, args):
    programs = sorted(p for p in os.listdir(os.path.join(build, "bin"))
                      if p.startswith("orva_") and p.endswith("benchmarks"))
    if not programs:
        table.add("micro", "no benchmark programs built", "-", "")
        return
    for program in programs:
        doc = run_json([os.path.join(build, "bin", program), "--benchmark_format=json",
                        f"--benchmark_min_time={args.min_time}"])
        for b in doc["benchmarks"]:
            if b.get("error_occurred"):
                table.add("micro", b["name"], "error", b.get("error_message", ""))
                continue
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            cpu_ns = b["cpu_time"] * scale
            items = b.get("items_per_second")
            if items:
                # Per item: CPU ns of one unit through the measured path.
                per_item = cpu_ns / (items * b["real_time"] * scale / 1e9)
                table.add("micro", b["name"], f"{fmt(per_item)} ns/item", f"{fmt(items)} items/s")
            else:
                table.add("micro", b["name"], f"{fmt(cpu_ns)} ns", "CPU per iteration")


SECTIONS = [("micro", micro)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--only", default="", help="comma-separated sections")
    parser.add_argument("--json", default="", help="also write the rows to this file")
    parser.add_argument("--min-time", default="0.2", help="Google Benchmark min time, seconds")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    wanted = set(filter(None, args.only.split(",")))

    model, cores = machine()
    started = time.time()
    table = Table()
    print(f"machine: {model}, {cores} cores", file=sys.stderr)
    for name, section in SECTIONS:
        if wanted and name not in wanted:
            continue
        try:
            section(build, table, args)
        except Exception as error:  # one broken section must not hide the others
            table.add(name, "failed", "-", str(error).splitlines()[0][:100])
    print(f"\nmachine: {model}, {cores} cores; run took {time.time() - started:.0f} s")
    print(table.render())
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": model, "cores": cores, "rows": table.rows}, f, indent=1)


if __name__ == "__main__":
    main()

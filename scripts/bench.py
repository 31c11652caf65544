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
import re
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
                      if p.startswith("orva_") and "benchmark" in p)
    if not programs:
        table.add("micro", "no benchmark programs built", "-", "")
        return
    per_item_of = {}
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
                # Per item: CPU ns of one unit through the measured path (the
                # rate is over real time for the benchmarks timed that way).
                clock = b["real_time"] if "real_time" in b["name"] else b["cpu_time"]
                per_item = cpu_ns / (items * clock * scale / 1e9)
                per_item_of[b["name"]] = per_item
                table.add("micro", b["name"], f"{fmt(per_item)} ns/item", f"{fmt(items)} items/s")
            else:
                table.add("micro", b["name"], f"{fmt(cpu_ns)} ns", "CPU per iteration")
    # The engine's cost per unit from 16 to 256 streams, media threads'
    # settings with the random schedule (mode 1) and in time order (mode 2).
    for mode, what, goal in ((2, "time order", 1.5), (1, "random schedule", None)):
        small = per_item_of.get(f"BM_PushTake/streams:16/mode:{mode}")
        large = per_item_of.get(f"BM_PushTake/streams:256/mode:{mode}")
        if small and large:
            growth = large / small
            note = f"goal <= {goal}: {'met' if growth <= goal else 'MISSED'}" if goal else "no goal"
            table.add("micro", f"engine push + take, {what}: 256 / 16 streams", f"x{growth:.2f}", note)


def engine_instructions(build, table, args):
    """Instructions per unit of the engine's push + total + take (the
    BM_PushTake loop), counted by callgrind: the inclusive cost per call of
    PushStream, GetTotalBufferCount and GetNextStream, summed. Load does not
    move these, so the growth from 16 to 256 streams shows in them cleanly."""
    if not shutil.which("valgrind"):
        table.add("engine", "instructions (callgrind)", "skipped", "valgrind missing")
        return
    program = os.path.join(build, "bin", "orva_benchmarks")
    calls = ("MultipleStreamMgr::PushStream(", "MultipleStreamMgr::GetTotalBufferCount(",
             "MultipleStreamMgr::GetNextStream(")
    for mode, what, goal in ((2, "time order", 1.5), (1, "random schedule", None)):
        per_unit = {}
        for streams in (16, 256):
            out = os.path.join(build, f"callgrind.engine-{mode}-{streams}")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program,
                            f"--benchmark_filter=BM_PushTake/streams:{streams}/mode:{mode}$",
                            "--benchmark_min_time=0.05"], capture_output=True, check=True)
            tree = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=yes",
                                   "--tree=caller", out], capture_output=True, text=True).stdout
            total = 0.0
            for fn in calls:
                # The caller line (the benchmark loop, with the call count)
                # followed by the function's own inclusive line.
                m = re.search(r"< [^\n]*BM_PushTake[^\n]*\(([\d,]+)x\)[^\n]*\n\s*([\d,]+) \([^)]*\)\s+\*\s+\S*"
                              + re.escape(fn), tree)
                if m:
                    total += int(m.group(2).replace(",", "")) / int(m.group(1).replace(",", ""))
            per_unit[streams] = total
            table.add("engine", f"push + total + take, {what}, {streams} streams",
                      f"{fmt(int(total))} instr/unit", "callgrind")
        growth = per_unit[256] / per_unit[16]
        note = f"goal <= {goal}: {'met' if growth <= goal else 'MISSED'}" if goal else "no goal"
        table.add("engine", f"{what}: 256 / 16 streams", f"x{growth:.2f}", note + " (instructions)")


# --- Clips ------------------------------------------------------------------

CLIP_SCRIPT_VERSION = "4"


def clips(build):
    """Makes the clips with Debian's ffmpeg once per build folder: the test
    pattern in H.264 (libx264, no B-frames, a key frame every second with its
    parameter sets), as Annex B files for the client and as Matroska copies
    (30 frames per second) for the command-line pipelines; 720p with
    libx264's default B-frames, in Matroska only (the client's figures read
    it as the host program does); and CIF (352x288) at 15 frames per second,
    Matroska only, for the many-camera costs."""
    out = os.path.join(build, "clips")
    stamp = os.path.join(out, ".stamp")
    names = {"720p": (1280, 720, 300), "1080p": (1920, 1080, 300)}
    paths = {n: os.path.join(out, f"{n}.h264") for n in list(names) + ["720p-long"]}
    bframes = os.path.join(out, "720p-bframes.mkv")
    cif = os.path.join(out, "cif15.mkv")
    extra = {"720p-bframes": bframes, "cif15": cif}
    if os.path.exists(stamp) and open(stamp).read() == CLIP_SCRIPT_VERSION:
        return dict(paths, **extra)
    os.makedirs(out, exist_ok=True)
    ff = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    for name, (w, h, frames) in names.items():
        subprocess.run(ff + ["-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=30",
                             "-frames:v", str(frames), "-c:v", "libx264", "-preset", "veryfast",
                             "-pix_fmt", "yuv420p", "-g", "30", "-bf", "0", "-f", "h264",
                             paths[name]], check=True)
    # The 720p clip three times over, byte for byte (each copy starts with a
    # key frame and its parameter sets): the same pictures, three times as
    # many, for the start-up-free cost of the command-line pipelines.
    with open(paths["720p-long"], "wb") as f:
        data = open(paths["720p"], "rb").read()
        f.write(data * 3)
    for path in paths.values():
        subprocess.run(ff + ["-r", "30", "-i", path, "-c", "copy", mkv(path)], check=True)
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v", "300",
                         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                         "-g", "30", bframes], check=True)
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=size=352x288:rate=15", "-frames:v", "150",
                         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                         "-g", "15", "-bf", "0", cif], check=True)
    with open(stamp, "w") as f:
        f.write(CLIP_SCRIPT_VERSION)
    return dict(paths, **extra)


def mkv(path):
    return path if path.endswith(".mkv") else path[:-5] + ".mkv"


def child_cpu(cmd, timeout=300):
    """Runs a command; returns (user + system CPU seconds, wall seconds)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {err[-300:]}")
    return usage.ru_utime + usage.ru_stime, wall


def figures_program(build):
    program = os.path.join(build, "bin", "orva_figures")
    if not os.path.exists(program):
        raise RuntimeError("orva_figures was not built (needs the FFmpeg plug-in and the client)")
    return program


def plugin_dir(build):
    return os.path.join(build, "bin", "plugins")


# Results the later figures reuse (the client's CPU per frame, for one).
RESULTS = {}


# --- 1. Decode overhead -----------------------------------------------------

def decode(build, table, args):
    """Each round decodes the clip through the client twice, once beside
    libavcodec alone (pictures only received) and once beside libavcodec
    with one copy of each picture into the output format."""
    program = figures_program(build)
    paths = clips(build)
    cases = [(c, f) for c in ("720p", "1080p") for f in ("i420", "yuy2")] + [("720p-bframes", "i420")]
    for clip, fmt in cases:
        r = run_json([program, "decode", plugin_dir(build), paths[clip], fmt, str(args.rounds)])
        RESULTS[("decode", clip, fmt)] = r
        case = f"{clip} H.264 -> {fmt.upper()}, {r['frames']} frames"
        rounds = f"CPU, median of {r['rounds']} rounds"
        table.add("1 decode", case + ": client", f"{r['client_cpu_ns_per_frame'] / 1e3:.1f} us/frame",
                  rounds + " (beside libavcodec + copy)")
        table.add("1 decode", case + ": libavcodec + copy",
                  f"{r['direct_cpu_ns_per_frame'] / 1e3:.1f} us/frame", rounds)
        table.add("1 decode", case + ": libavcodec alone",
                  f"{r['direct_nocopy_cpu_ns_per_frame'] / 1e3:.1f} us/frame", rounds)
        verdict = "met" if r["ratio"] <= 1.05 else "MISSED"
        table.add("1 decode", case + ": client / libavcodec + copy", f"{r['ratio']:.3f}",
                  f"goal <= 1.05: {verdict} (rounds {r['ratio_min']:.2f}..{r['ratio_max']:.2f})")
        table.add("1 decode", case + ": client / libavcodec alone", f"{r['ratio_nocopy']:.3f}",
                  f"rounds {r['ratio_nocopy_min']:.2f}..{r['ratio_nocopy_max']:.2f}")


def instructions(build, table, args):
    """Instructions of the measured run, client against libavcodec alone,
    counted by callgrind: the decode overhead free of the machine's noise."""
    if not shutil.which("valgrind"):
        apt_install(["valgrind"])
    if not shutil.which("valgrind"):
        table.add("1 decode", "instructions (callgrind)", "skipped", "valgrind missing")
        return
    program = figures_program(build)
    paths = clips(build)
    frames = args.callgrind_frames
    for clip in ("720p", "720p-bframes"):
        counts = {}
        for path, format in (("client", "i420"), ("direct", "i420"), ("direct", "none")):
            name = f"{path}-{format}-{clip}"
            out = os.path.join(build, f"callgrind.{name}")
            for old in [f for f in os.listdir(build) if f.startswith(f"callgrind.{name}")]:
                os.remove(os.path.join(build, old))
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                            program, path, plugin_dir(build), paths[clip], format,
                            str(frames)], capture_output=True, check=True)
            dumps = sorted(f for f in os.listdir(build) if f.startswith(f"callgrind.{name}."))
            with open(os.path.join(build, dumps[0])) as f:
                for line in f:
                    if line.startswith("summary:") or line.startswith("totals:"):
                        counts[(path, format)] = int(line.split()[1])
        client = counts[("client", "i420")]
        copy, alone = counts[("direct", "i420")], counts[("direct", "none")]
        case = f"{clip} -> I420, {frames} frames"
        table.add("1 decode", f"{case}: client", f"{fmt(client // frames)} instr/frame",
                  "callgrind, measured run only")
        table.add("1 decode", f"{case}: libavcodec + copy", f"{fmt(copy // frames)} instr/frame",
                  "callgrind, measured run only")
        table.add("1 decode", f"{case}: libavcodec alone", f"{fmt(alone // frames)} instr/frame",
                  "callgrind, measured run only")
        ratio = client / copy
        table.add("1 decode", f"{case}: client / libavcodec + copy", f"{ratio:.4f}",
                  f"goal <= 1.05: {'met' if ratio <= 1.05 else 'MISSED'} (instructions)")
        table.add("1 decode", f"{case}: client / libavcodec alone", f"{client / alone:.4f}",
                  f"the copy is {(copy - alone) / (client - alone) * 100:.0f} % of the gap"
                  if client > alone else "instructions")


# --- 2. Engine throughput ---------------------------------------------------

def throughput(build, table, args):
    program = figures_program(build)
    for threads in (1, 4, 20):
        base = None
        for streams in (1, 16, 64, 256):
            r = run_json([program, "throughput", str(streams), str(threads), str(args.seconds)])
            if base is None:
                base = r["cpu_ns_per_unit"]
            case = f"{streams:>3} streams, {threads:>2} threads"
            table.add("2 throughput", case, f"{fmt(r['units_per_s'])} units/s",
                      f"{fmt(r['cpu_ns_per_unit'])} CPU ns/unit (x{r['cpu_ns_per_unit'] / base:.2f}"
                      f" of 1 stream); push {fmt(r['push_ns_per_unit'])} ns")


# --- 3. Latency -------------------------------------------------------------

def latency(build, table, args):
    program = figures_program(build)
    for mode, what in (("idle", "idle: 1 stream, a unit every 5-15 ms"),
                       ("backlog", "backlog: 16 streams at 28 units each")):
        r = run_json([program, "latency", mode, str(max(2.0, args.seconds))])
        table.add("3 latency", what,
                  f"p50 {r['p50_us'] / 1e3:.2f} ms",
                  f"p99 {r['p99_us'] / 1e3:.2f} ms, max {r['max_us'] / 1e3:.2f} ms, "
                  f"{r['units']} units")


# --- 4. Capacity ------------------------------------------------------------

def ffmpeg_realtime(clip, procs, streams, seconds):
    """True when `procs` ffmpeg processes, each decoding its share of
    `streams` copies of the clip read at its frame rate (one decoding thread
    per process), all finish within half a second of the clip's duration."""
    shares = [streams // procs + (1 if i < streams % procs else 0) for i in range(procs)]
    start = time.monotonic()
    running = []
    for share in shares:
        if share == 0:
            continue
        cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"]
        for _ in range(share):
            cmd += ["-threads", "1", "-re", "-stream_loop", "-1", "-t", str(seconds), "-i", clip]
        for i in range(share):
            cmd += ["-map", f"{i}:v"]
        cmd += ["-f", "null", "-"]
        running.append(subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    ok = all(p.wait() == 0 for p in running)
    return ok and time.monotonic() - start <= seconds + 0.5


def client_realtime(build, clip, threads, streams, seconds):
    r = run_json([figures_program(build), "capacity", plugin_dir(build), clip, str(threads),
                  str(streams), str(seconds)])
    return r["realtime"], r


def most_streams(check, guess, limit):
    """The largest stream count that `check` passes, searched around a guess.
    A count that fails is tried once more: on a shared machine a burst of
    other load can make one try late, and both sides get the same second
    chance."""
    once = check
    check = lambda k: once(k) or once(k)
    lo, hi = 0, None
    k = max(1, guess)
    while hi is None or hi - lo > 1:
        if check(k):
            lo = k
            k = k * 5 // 4 + 1 if hi is None else (lo + hi) // 2
            if k > limit:
                return lo
        else:
            hi = k
            k = (lo + hi) // 2
            if k == lo:
                break
        if hi is not None and k >= hi:
            k = (lo + hi) // 2
    return lo


def capacity(build, table, args):
    paths = clips(build)
    seconds = args.capacity_seconds
    per_frame = RESULTS.get(("decode", "720p", "i420"), {}).get("client_cpu_ns_per_frame", 3e6)
    runs = [("720p", t) for t in args.capacity_threads] + [("720p-bframes", 1)]
    for clip, threads in runs:
        guess = int(threads * (1e9 / 30) / per_frame * 0.9)
        details = {}

        def check_client(k):
            ok, r = client_realtime(build, paths[clip], threads, k, seconds)
            details[k] = r
            return ok

        ours = most_streams(check_client, guess, 400)
        theirs = most_streams(lambda k: ffmpeg_realtime(mkv(paths[clip]), threads, k, seconds),
                              ours, 400)
        note = ""
        if ours in details:
            r = details[ours]
            note = f"; at {ours}: p99 late {r['p99_ms']:.0f} ms, {r['cpu_ns_per_frame'] / 1e3:.0f} us CPU/frame"
        what = "720p30 H.264" + (", B-frames" if "bframes" in clip else "")
        table.add("4 capacity", f"{what}, {threads} media threads: client", f"{ours} streams",
                  "real time: all delivered within 0.5 s of the end" + note)
        table.add("4 capacity", f"{what}, {threads} ffmpeg processes", f"{theirs} streams",
                  "real time: done within 0.5 s of the clip's end")
        table.add("4 capacity", f"{what}, {threads} threads: client / ffmpeg",
                  f"{ours / theirs:.2f}" if theirs else "-", "ratio of streams")


# --- 4b. Many cameras ------------------------------------------------------

def one_core():
    """The first core this run may use, for the figures taken on one core."""
    if hasattr(os, "sched_getaffinity"):
        return str(min(os.sched_getaffinity(0)))
    return "0"


def player_run(build, clip, copies, threads, seconds=0, cpu=None, summary=None):
    """orva-player as a new user runs it on K copies of a clip; returns its
    summary and its peak resident size in KiB."""
    summary = summary or os.path.join(build, "cameras-summary.json")
    cmd = [os.path.join(build, "bin", "orva-player"), "--copies", str(copies), "--threads",
           str(threads), "--format", "i420", "--no-pictures", "--quiet", "--summary-json",
           summary, "--out", os.path.join(build, "cameras-out")]
    if seconds:
        cmd += ["--duration", str(seconds)]
    if cpu is not None:
        cmd = ["taskset", "-c", cpu] + cmd
    proc = subprocess.Popen(cmd + [clip], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("orva-player failed: " + proc.stderr.read().decode(errors="replace")[-200:])
    with open(summary) as f:
        return json.load(f), usage.ru_maxrss


def ffmpeg_run(clip, inputs, seconds, cpu=None):
    """One ffmpeg process decoding `inputs` copies of the clip, each read
    with -re; returns (CPU seconds, wall seconds, peak resident KiB)."""
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"]
    for _ in range(inputs):
        cmd += ["-threads", "1", "-re", "-i", clip]
    for i in range(inputs):
        cmd += ["-map", f"{i}:v"]
    cmd += ["-t", str(seconds), "-f", "null", "-"]
    if cpu is not None:
        cmd = ["taskset", "-c", cpu] + cmd
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("ffmpeg failed: " + proc.stderr.read().decode(errors="replace")[-200:])
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start, usage.ru_maxrss


def cameras(build, table, args):
    paths = clips(build)
    program = figures_program(build)
    clip = {"720p": mkv(paths["720p"]), "1080p": mkv(paths["1080p"])}
    # The reference: one decode by libavcodec alone, a unit every 1/30 s.
    alone = {}
    for name in ("720p", "1080p"):
        alone[name] = run_json([program, "decodetimes", clip[name], "30"])
        table.add("4b cameras", f"{name}30: libavcodec alone, one decode",
                  f"p50 {alone[name]['p50_us'] / 1e3:.1f} ms",
                  f"p99 {alone[name]['p99_us'] / 1e3:.1f} ms, unit sent to picture out")

    # Push to delivery, every stream pushed at the same instants (copies of
    # one clip): the worst stream waits for the decodes of its thread's other
    # streams.
    # 32 x 720p30 needs more than two cores of decoding: 5 s show it.
    runs = [("720p", 1, 2, 0), ("1080p", 4, 2, 0), ("1080p", 8, 2, 0), ("720p", 32, 4, 5)]
    rss = {}
    for name, copies, threads, seconds in runs:
        summary, peak = player_run(build, clip[name], copies, threads, seconds)
        if name == "1080p":
            rss[copies] = peak
        video = [s for s in summary["streams"] if s["type"] == "video"]
        p50 = max(s["latencyP50Ms"] or 0 for s in video)
        p99 = max(s["latencyP99Ms"] or 0 for s in video)
        lost = sum(s["flushed"] + s["refusedTotal"] for s in video)
        a50, a99 = alone[name]["p50_us"] / 1e3, alone[name]["p99_us"] / 1e3
        if copies == 1:
            goal, limit, value = "p50 <= alone p50 + 1 ms", a50 + 1, p50
        else:
            per_thread = -(-copies // threads)
            goal, limit, value = f"p99 <= 1.5 x {per_thread} x alone p99", 1.5 * per_thread * a99, p99
        verdict = "met" if value <= limit and lost == 0 else "not met"
        # 4 x 1080p is the middle row, measured against the same bound.
        label = "bound" if copies == 4 else "goal"
        table.add("4b cameras", f"{copies} x {name}30, {threads} media threads, worst stream",
                  f"p50 {p50:.1f} ms", f"p99 {p99:.1f} ms; {lost} refused or flushed; {label} "
                  f"{goal} ({limit:.1f} ms): {verdict}")

    # Memory per 1080p camera: growth of the peak resident size from 1 to 8
    # cameras, against one ffmpeg process with 1 and 8 inputs.
    _, rss[1] = player_run(build, clip["1080p"], 1, 2, seconds=5)
    if 8 not in rss:
        _, rss[8] = player_run(build, clip["1080p"], 8, 2, seconds=5)
    ff = {k: ffmpeg_run(clip["1080p"], k, 5)[2] for k in (1, 8)}
    ours, theirs = (rss[8] - rss[1]) / 7 / 1024, (ff[8] - ff[1]) / 7 / 1024
    table.add("4b cameras", "memory per 1080p camera: client / one ffmpeg decode",
              f"{ours / theirs:.2f}", f"{ours:.1f} vs {theirs:.1f} MiB (peak RSS, 1 to 8); "
              f"goal <= 1.1: {'met' if ours <= 1.1 * theirs else 'not met'}")

    # CPU per delivered frame of CIF at 15 fps on one core, against one
    # ffmpeg process with as many -re inputs.
    core = one_core()
    cif = paths["cif15"]
    seconds = 5
    for streams in (16, 64, 256):
        r = run_json(["taskset", "-c", core, program, "capacity", plugin_dir(build), cif, "1",
                      str(streams), str(seconds), "15"])
        cpu, wall, _ = ffmpeg_run(cif, streams, seconds, cpu=core)
        theirs = cpu / (streams * seconds * 15) * 1e9
        ratio = r["cpu_ns_per_frame"] / theirs
        note = (f"{r['cpu_ns_per_frame'] / 1e3:.0f} vs {theirs / 1e3:.0f} us; client "
                f"{'in' if r['realtime'] else 'behind'} real time, ffmpeg {wall:.1f} s for {seconds} s")
        if streams == 16:
            note += f"; goal <= 1.0: {'met' if ratio <= 1.0 else 'not met'}"
        if r["refused"] or r["buffer_full"]:
            note += f"; {r['refused']} refused, {r['buffer_full']} flushes"
        table.add("4b cameras", f"{streams} CIF15 streams, one core: CPU/frame client / ffmpeg",
                  f"{ratio:.2f}", note)

    # Capacity at 720p30 on one core, paired rounds: the most streams the
    # client keeps in real time against one ffmpeg process, and why the
    # client fails one stream further.
    ratios, reasons, counts = [], [], []
    guess = None
    for _ in range(3):
        details = {}

        def check_client(k):
            r = run_json(["taskset", "-c", core, program, "capacity", plugin_dir(build),
                          paths["720p"], "1", str(k), str(args.capacity_seconds)])
            details[k] = r
            return r["realtime"]

        ours = most_streams(check_client, guess or 10, 100)

        def check_ffmpeg(k):
            _, wall, _ = ffmpeg_run(clip["720p"], k, args.capacity_seconds, cpu=core)
            return wall <= args.capacity_seconds + 0.5
        theirs = most_streams(check_ffmpeg, ours, 100)
        guess = ours
        if ours + 1 not in details:
            check_client(ours + 1)
        beyond = details[ours + 1]
        lost = beyond["refused"] + beyond["buffer_full"] > 0
        late = beyond["p99_ms"] > 500 or (not lost and beyond["delivered"] < beyond["pushed"])
        reasons.append("refusals or flushes first" if lost and not late else "lateness first")
        counts.append((ours, theirs))
        ratios.append(ours / theirs if theirs else 0)
    ratio = median(ratios)
    first = all(r == "lateness first" for r in reasons)
    table.add("4b cameras", "capacity 720p30, one core: client / ffmpeg, median of 3",
              f"{ratio:.2f}", "streams " + ", ".join(f"{a}/{b}" for a, b in counts) +
              f"; one more: {', '.join(reasons)}; goal >= 1.0, late before refusing: "
              f"{'met' if ratio >= 1.0 and first else 'not met'}")


# --- 4c. Big cameras and cameras that start together ----------------------

BIG_CLIP_VERSION = "2"


def big_clips(build):
    """4K test pattern clips, made once per build folder, 5 s each: HEVC at
    30 and at 60 frames per second (libx265 ultrafast, its default wavefront
    rows, no B-frames, a key frame with its parameter sets every second) and
    H.264 at 30 (libx264 veryfast, one slice per picture, no B-frames);
    Matroska, read as the host program reads its files."""
    out = os.path.join(build, "clips")
    stamp = os.path.join(out, ".big-stamp")
    paths = {n: os.path.join(out, f"{n}.mkv") for n in ("4k30-hevc", "4k60-hevc", "4k30-h264")}
    if os.path.exists(stamp) and open(stamp).read() == BIG_CLIP_VERSION:
        return paths
    os.makedirs(out, exist_ok=True)
    ff = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    for name, rate, frames in (("4k30-hevc", 30, 150), ("4k60-hevc", 60, 300)):
        subprocess.run(ff + ["-f", "lavfi", "-i", f"testsrc2=size=3840x2160:rate={rate}",
                             "-frames:v", str(frames), "-c:v", "libx265", "-preset", "ultrafast",
                             "-pix_fmt", "yuv420p", "-x265-params",
                             f"bframes=0:keyint={rate}:min-keyint={rate}:repeat-headers=1:"
                             "log-level=error", paths[name]], check=True)
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30", "-frames:v", "150",
                         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30",
                         "-bf", "0", paths["4k30-h264"]], check=True)
    with open(stamp, "w") as f:
        f.write(BIG_CLIP_VERSION)
    return paths


def first_cores(count):
    """The first `count` cores this run may use, as taskset takes them; None
    when there are fewer."""
    cores = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    return ",".join(map(str, cores[:count])) if len(cores) >= count else None


def bigcameras(build, table, args):
    """One 4K camera through orva-player pinned to 2 or 4 cores: the stream's
    decoder takes slice threads from the client's budget (as many as the
    cores), which share the HEVC clips' wavefront rows; the single-slice
    H.264 clip gains nothing from them and moves to frame threads only when
    its decodes are measured too slow.
    Beside it, one libavcodec decode of the clip on one thread, a unit every
    frame interval (decodetimes): what the camera cost before."""
    program = figures_program(build)
    paths = big_clips(build)
    runs = [("4k30-hevc", 30, 2, "p99 <= 25 ms", 25.0),
            ("4k60-hevc", 60, 4, "every picture, p99 <= 2 frame intervals (33.3 ms)", 2000 / 60),
            ("4k30-h264", 30, 2, "no goal: one slice a picture, so its slice threads cannot share "
             "the work; frame threads (a frame interval later) only if measured too slow", None)]
    for name, fps, cores, goal, limit in runs:
        cpu = first_cores(cores)
        what = f"{name.replace('-', ' ').upper()}, 1 camera, {cores} cores"
        if cpu is None:
            table.add("4c big", what, "skipped", f"needs {cores} cores")
            continue
        alone = run_json(["taskset", "-c", cpu, program, "decodetimes", paths[name], str(fps)])
        summary, _ = player_run(build, paths[name], 1, 2, cpu=cpu)
        video = [s for s in summary["streams"] if s["type"] == "video"][0]
        lost = video["pushed"] - video["delivered"]
        note = (f"p99 {video['latencyP99Ms']:.1f} ms; {video['delivered']} of {video['pushed']} "
                f"delivered; one thread alone p50 {alone['p50_us'] / 1e3:.1f}, "
                f"p99 {alone['p99_us'] / 1e3:.1f} ms")
        if limit is not None:
            met = video["latencyP99Ms"] <= limit and lost == 0
            note += f"; goal {goal}: {'met' if met else 'not met'}"
        else:
            note += f"; {goal}"
        table.add("4c big", what, f"p50 {video['latencyP50Ms']:.1f} ms", note)


def starttogether(build, table, args):
    """Cameras that start together: 12 x 1080p30, every stream's frame i
    pushed at the same instant, 2 media threads on 2 pinned cores; the p99
    over the first second (where every decoder opens) against the p99 of the
    rest. Then 8 x 1080p30 on the same 2 threads (orva-player, three runs)
    against 4 x one libavcodec decode's p99. Beside it, the same decode with
    the copy of each picture into an I420 buffer (what the client does for
    the host), and each stream's p50 in the last run: streams due at the same
    instant are served fullest first, then in StreamId order, so each
    thread's last stream waits for its three others every frame."""
    program = figures_program(build)
    paths = clips(build)
    cpu = first_cores(2)
    if cpu is None:
        table.add("4d start", "12 x 1080p30 starting together", "skipped", "needs 2 cores")
        return
    r = run_json(["taskset", "-c", cpu, program, "start", plugin_dir(build), paths["1080p"], "2",
                  "12", "6"])
    ratio = r["p99_first_second_ms"] / r["p99_steady_ms"] if r["p99_steady_ms"] else 0
    table.add("4d start", "12 x 1080p30 starting together, 2 threads, 2 cores",
              f"x{ratio:.2f}", f"first second p99 {r['p99_first_second_ms']:.1f} ms, steady p99 "
              f"{r['p99_steady_ms']:.1f} ms, last first picture {r['first_picture_max_ms']:.1f} ms; "
              f"{r['delivered']} of {r['pushed']} delivered; goal <= 2: "
              f"{'met' if ratio <= 2 and r['delivered'] == r['pushed'] else 'not met'}")
    alone = run_json(["taskset", "-c", cpu, program, "decodetimes", mkv(paths["1080p"]), "30"])
    copied = run_json(["taskset", "-c", cpu, program, "decodetimes", mkv(paths["1080p"]), "30",
                       "i420"])
    bound = 4 * alone["p99_us"] / 1e3
    within, p99s, p50s = 0, [], []
    for _ in range(3):
        summary, _ = player_run(build, mkv(paths["1080p"]), 8, 2, cpu=cpu)
        video = [s for s in summary["streams"] if s["type"] == "video"]
        p99 = max(s["latencyP99Ms"] or 0 for s in video)
        lost = sum(s["flushed"] + s["refusedTotal"] for s in video)
        p99s.append(p99)
        p50s = [s["latencyP50Ms"] or 0 for s in video]
        within += 1 if p99 <= bound and lost == 0 else 0
    table.add("4d start", "8 x 1080p30, 2 threads, 2 cores: runs within 4 x alone p99",
              f"{within} of 3", f"worst stream's p99 {', '.join(f'{p:.1f}' for p in p99s)} ms "
              f"against {bound:.1f} ms (one decode p99 {alone['p99_us'] / 1e3:.2f} ms, with its "
              f"I420 copy {copied['p99_us'] / 1e3:.2f}: 4 x = {4 * copied['p99_us'] / 1e3:.1f} ms); "
              f"p50 by stream {', '.join(f'{p:.1f}' for p in p50s)} ms; "
              f"goal 3 of 3: {'met' if within == 3 else 'not met'}")


# --- 5. Memory --------------------------------------------------------------

def memory(build, table, args):
    program = figures_program(build)
    paths = clips(build)
    for payload, what in ((paths["720p"], "720p H.264 units"), ("64", "64-byte units")):
        r = run_json([program, "memory", "256", "30", payload])
        table.add("5 memory", f"256 streams x 30 {what}",
                  f"{r['rss_per_stream'] / 1024:.1f} KiB/stream",
                  f"holds {r['bytes_per_stream'] / 1024:.1f} KiB/stream: RSS/bytes "
                  f"{r['ratio']:.3f}, {r['overhead_per_unit']:.0f} B/unit over")


# --- 5b. The host's allocator and the watermark check -----------------------

def host(build, table, args):
    """The host program's pooling allocator against plain malloc, and the
    watermark check against zlib's crc32, each beside the client's own CPU
    per frame in the same run (1080p I420)."""
    program = figures_program(build)
    paths = clips(build)
    r = run_json([program, "pool", plugin_dir(build), paths["1080p"], str(args.rounds)])
    table.add("5 host", "1080p -> I420 into the host's pooling allocator",
              f"{r['pooled_cpu_ns_per_frame'] / 1e3:.0f} us/frame",
              f"{r['pooled_faults_per_frame']:.1f} minor faults/frame, "
              f"{r['pooled_reused_per_round']:.0f} reused per round")
    table.add("5 host", "1080p -> I420 into plain malloc",
              f"{r['malloc_cpu_ns_per_frame'] / 1e3:.0f} us/frame",
              f"{r['malloc_faults_per_frame']:.1f} minor faults/frame")
    table.add("5 host", "pooled / malloc", f"{r['ratio']:.3f}",
              f"median of {r['rounds']} alternate rounds ({r['ratio_min']:.2f}..{r['ratio_max']:.2f})")
    r = run_json([program, "watermark", plugin_dir(build), paths["1080p"], str(args.rounds)])
    table.add("5 host", f"watermark check, 1080p unit of {r['bytes_per_unit'] / 1024:.0f} KiB",
              f"{r['check_ns_per_unit'] / 1e3:.2f} us/unit",
              f"{r['share'] * 100:.3f} % of the client's {r['client_cpu_ns_per_frame'] / 1e3:.0f} us/frame; "
              f"goal <= 0.2 %: {'met' if r['share'] <= 0.002 else 'MISSED'}")
    table.add("5 host", "the same with zlib's crc32", f"{r['zlib_ns_per_unit'] / 1e3:.2f} us/unit",
              f"{r['zlib_share'] * 100:.3f} % of the frame")


# --- 6. Against GStreamer ---------------------------------------------------

GST_ELEMENTS = ("filesrc", "matroskademux", "avdec_h264", "fakesink")


def apt_install(packages):
    """Installs Debian packages when this user may (root, or sudo without a
    password); a figure whose tools stay missing is skipped."""
    apt = ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + packages
    if os.geteuid() != 0:
        if not shutil.which("sudo") or subprocess.run(["sudo", "-n", "true"],
                                                      capture_output=True).returncode != 0:
            return
        apt = ["sudo", "-n"] + apt
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(apt, env=env, capture_output=True)


def gstreamer_ready():
    def ready():
        return shutil.which("gst-inspect-1.0") and all(
            subprocess.run(["gst-inspect-1.0", e], capture_output=True).returncode == 0
            for e in GST_ELEMENTS)

    if ready():
        return True
    apt_install(["gstreamer1.0-tools", "gstreamer1.0-libav", "gstreamer1.0-plugins-base",
                 "gstreamer1.0-plugins-good"])
    return ready()


def pipelines(build, table, args):
    """The same clip through command-line pipelines and through the client,
    taken in turns; a pipeline's CPU per frame leaves its start-up out (the
    difference between a long and a short clip over the extra frames). Each
    turn gives a ratio; the figure is their median."""
    paths = clips(build)
    short, long = mkv(paths["720p"]), mkv(paths["720p-long"])
    extra = 600
    pipes = []
    if gstreamer_ready():
        pipes.append(("GStreamer: filesrc ! matroskademux ! avdec_h264 max-threads=1 ! fakesink",
                      lambda clip: ["gst-launch-1.0", "-q", "filesrc", f"location={clip}", "!",
                                    "matroskademux", "!", "avdec_h264", "max-threads=1", "!",
                                    "fakesink", "sync=false"]))
    else:
        table.add("6 pipelines", "GStreamer", "skipped", "gst-launch-1.0 or its elements missing")
    pipes.append(("ffmpeg -threads 1 -i clip -f null -",
                  lambda clip: ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                "-threads", "1", "-i", clip, "-f", "null", "-"]))
    program = figures_program(build)
    ours, theirs = [], {what: [] for what, _ in pipes}
    for _ in range(args.pipeline_turns):
        for what, cmd_for in pipes:
            a, _ = child_cpu(cmd_for(short))
            b, _ = child_cpu(cmd_for(long))
            theirs[what].append((b - a) / extra)
        r = run_json([program, "client", plugin_dir(build), paths["720p"], "i420"])
        ours.append(r["cpu_ns_per_frame"] / 1e9)
    table.add("6 pipelines", "720p H.264 -> I420: client", f"{median(ours) * 1e6:.1f} us/frame",
              f"CPU per frame, median of {len(ours)} turns")
    for what, cpus in theirs.items():
        ratios = [o / t for o, t in zip(ours, cpus)]
        table.add("6 pipelines", what, f"{median(cpus) * 1e6:.1f} us/frame",
                  f"client / this: {median(ratios):.3f} (turns {min(ratios):.2f}..{max(ratios):.2f})")


def mjpeg(build, table, args):
    """720p MJPEG -> I420 through the client against GStreamer's jpegdec with
    its accurate IDCT (the client's) and its fast one, taken in turns as the
    pipelines are; GStreamer's CPU per frame leaves its start-up out."""
    if not gstreamer_ready() or subprocess.run(["gst-inspect-1.0", "jpegdec"],
                                               capture_output=True).returncode != 0:
        table.add("7 mjpeg", "GStreamer jpegdec", "skipped", "gst-launch-1.0 or jpegdec missing")
        return
    out = os.path.join(build, "clips")
    short, long = os.path.join(out, "720p.mjpeg"), os.path.join(out, "720p-long.mjpeg")
    if not os.path.exists(long):
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                        "-i", "testsrc2=size=1280x720:rate=30", "-frames:v", "300", "-c:v", "mjpeg",
                        "-q:v", "4", "-pix_fmt", "yuvj420p", "-f", "mjpeg", short], check=True)
        with open(long + ".part", "wb") as f:
            f.write(open(short, "rb").read() * 3)
        os.replace(long + ".part", long)
    extra = 600

    def gst(clip, method):
        return ["gst-launch-1.0", "-q", "filesrc", f"location={clip}", "!", "jpegparse", "!",
                "jpegdec", f"idct-method={method}", "!", "fakesink", "sync=false"]

    program = figures_program(build)
    ours, theirs = [], {"islow": [], "ifast": []}
    for _ in range(args.pipeline_turns):
        for method in theirs:
            a, _ = child_cpu(gst(short, method))
            b, _ = child_cpu(gst(long, method))
            theirs[method].append((b - a) / extra)
        r = run_json([program, "client", plugin_dir(build), short, "i420"])
        ours.append(r["cpu_ns_per_frame"] / 1e9)
    table.add("7 mjpeg", "720p MJPEG -> I420: client", f"{median(ours) * 1e6:.0f} us/frame",
              f"CPU per frame, median of {len(ours)} turns")
    for method, cpus in theirs.items():
        ratios = [o / t for o, t in zip(ours, cpus)]
        note = f"client / this: {median(ratios):.3f} (turns {min(ratios):.2f}..{max(ratios):.2f})"
        if method == "islow":
            note += f"; goal <= 1: {'met' if median(ratios) <= 1 else 'MISSED'}"
        table.add("7 mjpeg", f"GStreamer jpegdec idct-method={method}",
                  f"{median(cpus) * 1e6:.0f} us/frame", note)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


# --- 7. The camera wall ------------------------------------------------------

def wall(build, table, args):
    """The player's window against one gst-launch wall of the same cameras
    (benchmarks/wall/wall_figures.py): CPU of program and X server per
    shown picture, the share shown and the library's p99 with and without
    the window, 9 and 16 loopback 720p30 cameras under Xvfb."""
    if not all(shutil.which(t) for t in ("Xvfb", "gst-launch-1.0", "ffmpeg")):
        table.add("7 wall", "window against gst-launch", "skipped", "needs Xvfb, GStreamer, ffmpeg")
        return
    out = os.path.join(build, "wall-figures.json")
    subprocess.run([sys.executable, os.path.join(ROOT, "benchmarks", "wall", "wall_figures.py"),
                    build, "--cameras", "9,16", "--seconds", str(args.wall_seconds), "--json", out],
                   check=True, capture_output=True, text=True, timeout=900)
    with open(out) as f:
        results = json.load(f)
    for r in results:
        n, w = r["cameras"], r["window"]
        table.add("7 wall", f"{n} x 720p30: CPU per shown picture, window / gst-launch",
                  f"{r['ratio']:.2f}",
                  f"{r['msPerShown']:.2f} / {r['gstMsPerShown']:.2f} ms ({w['renderer']}); "
                  f"goal <= 0.9: {'met' if r['ratio'] <= 0.9 else 'MISSED'}")
        steady = r["steadyShownShare"] or 0
        table.add("7 wall", f"{n} x 720p30: delivered pictures shown",
                  f"{steady * 100:.2f} %",
                  f"after each camera's first 2 s ({r['shownShare'] * 100:.1f} % with them)"
                  + (f"; goal >= 99 %: {'met' if steady >= 0.99 else 'MISSED'}"
                     if n == 16 else ""))
        table.add("7 wall", f"{n} x 720p30: library p99, window / none", f"{r['p99Ratio']:.2f}",
                  f"{w['p99']:.1f} / {r['none']['p99']:.1f} ms; "
                  f"goal <= 1.5: {'met' if r['p99Ratio'] <= 1.5 else 'MISSED'}")


SECTIONS = [("micro", micro), ("engine", engine_instructions), ("decode", decode), ("instructions", instructions), ("throughput", throughput),
            ("latency", latency), ("capacity", capacity), ("cameras", cameras),
            ("bigcameras", bigcameras), ("starttogether", starttogether),
            ("memory", memory), ("host", host),
            ("pipelines", pipelines), ("mjpeg", mjpeg), ("wall", wall)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--only", default="", help="comma-separated sections")
    parser.add_argument("--json", default="", help="also write the rows to this file")
    parser.add_argument("--min-time", default="0.2", help="Google Benchmark min time, seconds")
    parser.add_argument("--rounds", type=int, default=5,
                        help="decode rounds (each runs the client beside both baselines)")
    parser.add_argument("--seconds", type=float, default=1.0, help="throughput run, seconds")
    parser.add_argument("--capacity-seconds", type=float, default=3.0)
    parser.add_argument("--pipeline-turns", type=int, default=5)
    parser.add_argument("--callgrind-frames", type=int, default=40)
    parser.add_argument("--wall-seconds", type=float, default=8, help="each run of the wall")
    # With fewer than four cores, four threads would measure oversubscription.
    # One thread on one core is the cameras section's paired capacity.
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    parser.add_argument("--capacity-threads", type=lambda s: [int(x) for x in s.split(",")],
                        default=[min(4, cores)])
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
        began = time.time()
        try:
            section(build, table, args)
        except Exception as error:  # one broken section must not hide the others
            table.add(name, "failed", "-", str(error).splitlines()[0][:100])
        print(f"  ({name}: {time.time() - began:.0f} s)", file=sys.stderr, flush=True)
    print(f"\nmachine: {model}, {cores} cores; run took {time.time() - started:.0f} s")
    print(table.render())
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": model, "cores": cores, "rows": table.rows}, f, indent=1)


if __name__ == "__main__":
    main()

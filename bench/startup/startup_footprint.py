#!/usr/bin/python3
"""Start-up and resident footprint of the runtime beside a bare GL program and headless
Chromium, on the bunnymark scene (bench/bunnymark), all three on Mesa's llvmpipe.

- Start to first frame: launches interleaved (runtime, bare program, Chromium, and again),
  after one unmeasured launch each; medians and ranges, with the ratios per round.
- Where the runtime's start-up goes: one traced launch (strace on execve/openat/connect
  only, through seccomp, so the rest runs at full speed) gives the times at which the
  process reached main's first file, the X server, the GL driver, the scripts and the
  first frame.
- Resident footprint: the distinct physical pages mapped by each process tree (from
  /proc/PID/pagemap; needs root for the page frame numbers), which no other process on
  the machine changes, and PSS for reference, at 1,000 and 10,000 sprites; the
  runtime's pages split by what maps them.

    scripts/with-xvfb.sh /usr/bin/python3 bench/startup/startup_footprint.py [--rounds N] [--out DIR]
"""
import argparse
import collections
import json
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "bunnymark"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import compare  # noqa: E402  (the bunnymark harness: sides, sessions, process trees)
import programs  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


# ---------------------------------------------------------------------------
# Distinct physical pages of a process tree

def mapping_kind(path):
    """A short name for what maps a page, for the runtime's breakdown."""
    if not path:
        return "anonymous (heaps, V8, GL buffers)"
    base = os.path.basename(path)
    for key, name in (("libnode", "libnode (V8)"), ("libLLVM", "libLLVM (Mesa)"), ("_dri.so", "Mesa driver"),
                      ("libgallium", "Mesa driver"), ("libGL", "libGL / GLX"), ("[heap]", "anonymous (heaps, V8, GL buffers)"),
                      ("[stack", "stacks"), ("memfd:", "shared memory"), ("/dev/", "devices"),
                      ("SYSV", "shared memory")):
        if key in path:
            return name
    if "/orvel" in path or base == "orvel":
        return "runtime executable"
    if base.endswith(".ttf") or base.endswith(".otf") or "/fonts/" in path:
        return "fonts"
    if ".so" in base:
        return "other libraries"
    return "other files"


def tree_pages(tree):
    """{pfn: kind} over every present page of every process in the tree."""
    pages = {}
    for pid in tree.pids():
        try:
            regions = []
            with open("/proc/%d/smaps" % pid) as f:
                current = None
                for line in f:
                    head = line.split()
                    if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                        start, end = (int(x, 16) for x in head[0].split("-"))
                        current = [start, end, head[5] if len(head) > 5 else "", 0]
                        regions.append(current)
                    elif head and head[0] == "Rss:" and current is not None:
                        current[3] = int(head[1])
            with open("/proc/%d/pagemap" % pid, "rb") as pm:
                for start, end, path, rss in regions:
                    if rss == 0:
                        continue
                    kind = mapping_kind(path)
                    pm.seek(start // PAGE * 8)
                    data = pm.read((end - start) // PAGE * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry & PRESENT:
                            pfn = entry & PFN_MASK
                            if pfn:
                                pages.setdefault(pfn, kind)
        except (OSError, ValueError):
            continue
    return pages


def distinct_mb(pages):
    return len(pages) * PAGE / (1 << 20)


# ---------------------------------------------------------------------------
# Start-up

def bare_first_swap(binary):
    started = time.time()
    done = subprocess.run([binary], capture_output=True, text=True, timeout=60)
    m = re.search(r"FIRST_SWAP ([0-9.]+) (.*)", done.stdout)
    if done.returncode != 0 or not m:
        raise RuntimeError("bare_first_swap failed: %s %s" % (done.stdout, done.stderr))
    return float(m.group(1)) - started * 1000.0, m.group(2).strip()


def measure_startup(orvel, chromium, bare, rounds, baseline=None):
    runs = {"orvel": [], "bare": [], "chromium": [], "baseline": []}
    renderers = {}
    sides = {"orvel": orvel, "chromium": chromium, "baseline": baseline}
    for i in range(rounds + 1):
        for name in ("orvel", "baseline", "bare", "chromium"):
            if name != "bare" and sides[name] is None:
                continue
            before = load()
            if name == "bare":
                ms, renderer = bare_first_swap(bare)
                time.sleep(compare.SETTLE_SECONDS)
            else:
                ms, renderer = compare.launch_to_first_frame(sides[name])
            renderers[name] = renderer
            if i > 0:
                runs[name].append({"ms": ms, "load": before})
        print("round %d: %s" % (i, ", ".join("%s %.0f ms" % (n, r[-1]["ms"]) for n, r in runs.items() if r and i)),
              flush=True)
    return runs, renderers


def step_trace(binary_folder, binary, env, work):
    """Times (ms from exec) of the runtime's start-up steps, seen from its system calls."""
    log = os.path.join(work, "strace.log")
    with open(os.path.join(binary_folder, "bench-config.js"), "w") as f:
        f.write("module.exports = %s;\n" % json.dumps(compare.base_options("run", 1000)))
    started = time.time()
    done = subprocess.run([programs.find("strace"), "--seccomp-bpf", "-f", "-ttt", "-e", "trace=execve,openat,connect", "-o", log,
                           binary], cwd=binary_folder, env=env, capture_output=True, text=True, timeout=120)
    first_frame = None
    for line in done.stdout.splitlines():
        at = line.find("BUNNYMARK ")
        if at >= 0:
            record = json.loads(line[at + len("BUNNYMARK "):])
            if record.get("kind") == "first-frame":
                first_frame = record["epochMs"]
    steps = collections.OrderedDict()
    # Landmarks in the order they happen: the loader's work ends where the program's
    # first own file access (the locale, read as the window system starts) begins.
    patterns = [("exec", r"execve\("), ("libraries loaded, window system starts", r"locale\.alias"),
                ("X server connected", r"connect\(.*X11"), ("GL context being made (driver options read)", r"drirc"),
                ("GL context made (shader cache opened)", r"mesa_shader_cache/index"),
                ("script engine starting (V8 reads /dev/urandom)", r"/dev/urandom"),
                ("bindings registering (local storage opened)", r"jsb\.sqlite"),
                ("start-up script read", r"jsb-builtin\.js"), ("game script read", r"/main\.js\""),
                ("scene script read", r"scene\.js"), ("image read", r"bunny\.png")]
    t0 = None
    with open(log) as f:
        for line in f:
            fields = line.split(None, 2)
            if len(fields) < 3:
                continue
            t = float(fields[1]) * 1000.0
            if t0 is None:
                t0 = t
            for name, pattern in patterns:
                if name not in steps and re.search(pattern, fields[2]) and "ENOENT" not in fields[2]:
                    steps[name] = t - t0
    if first_frame is not None and t0 is not None:
        steps["first frame (traced)"] = first_frame - t0
    steps["launch overhead of the tracer (ms)"] = (t0 - started * 1000.0) if t0 else None
    return steps


# ---------------------------------------------------------------------------
# Footprint

def footprint(side, count, settings):
    options = compare.base_options("run", count)
    options.update(warmupFrames=settings["warmup"], frames=settings["frames"])
    session = side.launch(options)
    try:
        session.wait_for("first-frame", 60)
        session.wait_for("mark", 120)
        pages = tree_pages(session.tree)
        pss, rss, uss = session.tree.memory_kb()
        session.wait_for("mark", 300)
        session.wait_for("done", 30)
    finally:
        session.finish()
    kinds = collections.Counter(pages.values())
    return {"distinct_mb": distinct_mb(pages), "pss_mb": pss / 1024.0, "rss_mb": rss / 1024.0,
            "uss_mb": uss / 1024.0, "processes": len(session.tree.pids()) or None,
            "by_kind_mb": {k: v * PAGE / (1 << 20) for k, v in kinds.most_common()}}


def spread(values):
    return "%.0f (%.0f-%.0f)" % (statistics.median(values), min(values), max(values))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="measured start-up rounds (default 5)")
    parser.add_argument("--no-chromium", action="store_true", help="the runtime and the bare program only")
    parser.add_argument("--baseline", help="another build of the runtime, launched in the same rounds, to show "
                        "what a change to start-up is worth")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "startup"))
    args = parser.parse_args(argv[1:])
    binary = os.environ.get("ORVEL_BIN", os.path.join(ROOT, "build", "bin", "orvel"))
    bare = os.environ.get("BARE_BIN", os.path.join(os.path.dirname(binary), "bare_first_swap"))
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run it under scripts/with-xvfb.sh")
    for path in (binary, bare):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build first" % path)
    if os.geteuid() != 0:
        print("note: not root, so pagemap hides page frame numbers; distinct pages will read 0")
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="startup-")
    results = {"load_at_start": load(), "rounds": args.rounds}
    sides = []
    try:
        orvel = compare.OrvelSide(binary, work)
        sides.append(orvel)
        chromium = None
        if not args.no_chromium:
            chromium = compare.ChromiumSide(work)
            sides.append(chromium)
        baseline = None
        if args.baseline:
            baseline_work = os.path.join(work, "baseline")
            os.makedirs(baseline_work)
            baseline = compare.OrvelSide(os.path.abspath(args.baseline), baseline_work)
            baseline.name = "baseline"
            baseline.work = baseline_work
        for side in sides:
            side.work = work
        runs, renderers = measure_startup(orvel, chromium, bare, args.rounds, baseline)
        results["startup"] = runs
        results["renderers"] = renderers
        results["steps"] = step_trace(orvel.folder, orvel.binary, orvel.env, work)
        settings = compare.SETTINGS["quick"]
        results["footprint"] = {}
        measured = sides + ([baseline] if baseline is not None else [])
        for count in (1000, 10000):
            for side in measured:
                print("%s: footprint at %d sprites ..." % (side.name, count), flush=True)
                results["footprint"].setdefault(side.name, {})[str(count)] = footprint(side, count, settings)
    finally:
        for side in sides:
            side.close()
        if baseline is not None:
            baseline.close()
        shutil.rmtree(work, ignore_errors=True)
    results["load_at_end"] = load()

    o = [r["ms"] for r in results["startup"]["orvel"]]
    b = [r["ms"] for r in results["startup"]["bare"]]
    lines = ["load average %.1f at start, %.1f at end; renderers: %s" % (
        results["load_at_start"], results["load_at_end"], "; ".join("%s: %s" % kv for kv in renderers.items())), "",
        "| start to first frame (ms) | median (range) |", "|---|---|",
        "| orvel | %s |" % spread(o), "| bare GLFW + GLEW program | %s |" % spread(b)]
    if results["startup"]["baseline"]:
        base = [r["ms"] for r in results["startup"]["baseline"]]
        lines.append("| baseline runtime (%s) | %s |" % (args.baseline, spread(base)))
        gains = [y - x for x, y in zip(o, base)]
        lines.append("| gain over the baseline, per round (ms) | %s |" % spread(gains))
    per_round_bare = [x / y for x, y in zip(o, b)]
    if results["startup"]["chromium"]:
        c = [r["ms"] for r in results["startup"]["chromium"]]
        lines.append("| Chromium | %s |" % spread(c))
        per_round_chromium = [y / x for x, y in zip(o, c)]
    lines += ["", "orvel / bare per round: %s (median %.2f; target at most 1.15)" % (
        ", ".join("%.2f" % r for r in per_round_bare), statistics.median(per_round_bare))]
    if results["startup"]["chromium"]:
        lines.append("Chromium / orvel per round: %s (median %.2f, smallest %.2f; target at least 5 every round)" % (
            ", ".join("%.2f" % r for r in per_round_chromium), statistics.median(per_round_chromium),
            min(per_round_chromium)))
    lines += ["", "runtime start-up steps (ms from exec, one traced launch):"]
    lines += ["  %-40s %s" % (k, "%.1f" % v if v is not None else "-") for k, v in results["steps"].items()]
    lines += ["", "| footprint | N | distinct pages (MB) | PSS (MB) | RSS (MB) |", "|---|---:|---:|---:|---:|"]
    for name, by_count in results["footprint"].items():
        for n, f in by_count.items():
            lines.append("| %s | %s | %.1f | %.1f | %.1f |" % (name, n, f["distinct_mb"], f["pss_mb"], f["rss_mb"]))
    if "chromium" in results["footprint"]:
        for n in ("1000", "10000"):
            ratio = results["footprint"]["chromium"][n]["distinct_mb"] / results["footprint"]["orvel"][n]["distinct_mb"]
            lines.append("Chromium / orvel distinct pages at N=%s: %.2f (target at least 5)" % (n, ratio))
    lines += ["", "the runtime's pages at N=10000 by what maps them (MB):"]
    for kind, mb in results["footprint"]["orvel"]["10000"]["by_kind_mb"].items():
        lines.append("  %-40s %.1f" % (kind, mb))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    with open(os.path.join(args.out, "summary.md"), "w") as f:
        f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

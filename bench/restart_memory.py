#!/usr/bin/python3
"""Measures whether relaunching the script engine grows the process: the real executable
runs a game that loads a few modules, makes objects and calls the global functions, then
restarts itself with __restartVM a few frames later, again and again. Resident memory
(VmRSS) is read after a warm-up and again a hundred relaunches later. As a reference, the
same game without restarts runs for as long, and its growth is read the same way.

Run it on a display (for example `scripts/with-xvfb.sh /usr/bin/python3 bench/restart_memory.py`);
ORVEL_BIN names the executable (default build/bin/orvel). Target: growth under 1 MB."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WARMUP_LAUNCHES = 10
MEASURED_LAUNCHES = 100
TARGET_GROWTH_KB = 1024

MAIN_JS = """
var RESTART = %s;
var util = requireModule('lib/util');
var parts = [];
for (var i = 0; i < 200; i++) parts.push({index: i, name: util.name + i, data: new Float32Array(64)});
var info = [__getPlatform(), __getOS(), __getOSVersion(), __getCurrentLanguage(), performance.now()];
jsb.garbageCollect();
var ticks = 0;
function gameTick() {
    ticks++;
    if (RESTART && ticks === 3) { console.log('launch done'); __restartVM(); }
    if (!RESTART && ticks %% 3 === 0) console.log('launch done');
}
"""

FILES = {
    "jsb-adapter/jsb-builtin.js": "var builtin = {ready: true};",
    "lib/util.js": "var helper = requireModule('./helper'); module.exports = {name: 'util-' + helper};",
    "lib/helper.js": "module.exports = 'helper';",
}


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def run(binary, restart):
    """RSS after the warm-up and after the measured launches (or frame groups), in kB,
    and the seconds the measured part took."""
    folder = tempfile.mkdtemp(prefix="orvel-bench-")
    try:
        target = os.path.join(folder, "orvel")
        shutil.copy2(binary, target)
        files = dict(FILES)
        files["main.js"] = MAIN_JS % ("true" if restart else "false")
        for name, text in files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        proc = subprocess.Popen([target], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, bufsize=1)
        done = [0]
        marks = {}
        cond = threading.Condition()

        def reader():
            for line in proc.stdout:
                if line.rstrip().endswith("JS: launch done"):
                    with cond:
                        done[0] += 1
                        if done[0] in (WARMUP_LAUNCHES, WARMUP_LAUNCHES + MEASURED_LAUNCHES):
                            marks[done[0]] = (rss_kb(proc.pid), time.monotonic())
                        cond.notify_all()

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        last = WARMUP_LAUNCHES + MEASURED_LAUNCHES
        with cond:
            if not cond.wait_for(lambda: last in marks, timeout=300):
                raise RuntimeError("the game stopped after %d launches" % done[0])
        proc.kill()
        proc.wait()
        thread.join(timeout=5)
        (before, t0), (after, t1) = marks[WARMUP_LAUNCHES], marks[last]
        return before, after, t1 - t0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    binary = os.environ.get("ORVEL_BIN") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                         "build", "bin", "orvel")
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run under scripts/with-xvfb.sh")
    before, after, seconds = run(binary, restart=True)
    ref_before, ref_after, ref_seconds = run(binary, restart=False)
    growth = after - before
    ref_growth = ref_after - ref_before
    print("relaunches: %d measured after %d warm-up, %.1f s (%.1f ms each)"
          % (MEASURED_LAUNCHES, WARMUP_LAUNCHES, seconds, seconds * 1000.0 / MEASURED_LAUNCHES))
    print("resident with restarts:    %6d kB -> %6d kB, growth %+d kB (%.2f%% of the process)"
          % (before, after, growth, 100.0 * growth / before))
    print("resident without restarts: %6d kB -> %6d kB, growth %+d kB over %.1f s (reference)"
          % (ref_before, ref_after, ref_growth, ref_seconds))
    print("growth from restarts beyond the reference: %+d kB; target under %d kB: %s"
          % (growth - ref_growth, TARGET_GROWTH_KB, "met" if growth < TARGET_GROWTH_KB else "NOT met"))
    return 0 if growth < TARGET_GROWTH_KB else 1


if __name__ == "__main__":
    sys.exit(main())

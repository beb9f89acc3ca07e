#!/usr/bin/python3
"""Measures what a game keeps when it destroys the DragonBones factory at every scene's end
and parses its data again in the next: the real executable plays N such scenes (atlas and
skeleton parsed, a display built and played for a frame, the mecha's two armatures removed
with disposal and parsed again, the factory destroyed), then reads resident memory (VmRSS)
and, at exit, the count the engine's clean-up starts from ("Starting to cleanup dragonbones
object, count") and any "already in the pool" line. As a reference, the same scenes keep one
factory and remove their data with disposal instead of destroying it.

Run it on a display (for example `scripts/with-xvfb.sh /usr/bin/python3
bench/dragonbones_factory_cycles.py`); ORVEL_BIN names the executable (default
build/bin/orvel), the arguments the scene counts (default 1 10 100 1000). Target: the
clean-up count the same for every scene count, no "already in the pool" line."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DATA = os.path.join(ROOT, "tests", "data", "dragonbones")
FILES = ("dragon_boy_ske.json", "dragon_boy_tex.json", "mecha_1002_101d_show_ske.json", "LICENSE")

MAIN_JS = r"""
var SCENES = %d, DESTROY = %s;
var files = jsb.FileUtils.getInstance();
var manager = middleware.MiddlewareManager.getInstance();
var boySkeleton = files.getStringFromFile('dragon_boy_ske.json');
var boyAtlas = files.getStringFromFile('dragon_boy_tex.json');
var mechaSkeleton = files.getStringFromFile('mecha_1002_101d_show_ske.json');
function frame() { manager.update(1 / 60); manager.render(1 / 60); }
for (var i = 0; i < SCENES; i++) {
    var factory = dragonBones.OVFactory.getInstance();
    factory.parseTextureAtlasData(boyAtlas, null, 'boy');
    factory.parseDragonBonesDataByPath(boySkeleton, 'boy');
    factory.parseDragonBonesDataByPath(mechaSkeleton, 'mecha');
    var display = factory.buildArmatureDisplay('DragonBoy', 'boy');
    factory.add(display.armature());
    display.getAnimation().play('walk');
    frame();
    factory.removeDragonBonesData('mecha', true);
    factory.parseDragonBonesDataByPath(mechaSkeleton, 'mecha');
    display.dispose();
    if (DESTROY) {
        dragonBones.OVFactory.destroyFactory();
    } else {
        factory.clear(true);
    }
    frame();
}
dragonBones.OVFactory.getInstance();  // a factory at exit: the clean-up runs
console.log('scenes done');
var ticks = 0;
function gameTick() { if (++ticks === 10) close(); }
"""


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def run(binary, scenes, destroy):
    """Resident kB after the scenes, the clean-up's starting count and the number of
    "already in the pool" lines."""
    folder = tempfile.mkdtemp(prefix="orvel-bench-")
    try:
        target = os.path.join(folder, "orvel")
        shutil.copy2(binary, target)
        os.makedirs(os.path.join(folder, "jsb-adapter"))
        with open(os.path.join(folder, "jsb-adapter", "jsb-builtin.js"), "w") as f:
            f.write("// nothing to adapt")
        with open(os.path.join(folder, "main.js"), "w") as f:
            f.write(MAIN_JS % (scenes, "true" if destroy else "false"))
        for name in FILES:
            shutil.copy(os.path.join(DATA, name), folder)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
        proc = subprocess.Popen([target], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        rss, count, twice = None, None, 0
        for line in proc.stdout:
            if line.rstrip().endswith("JS: scenes done"):
                rss = rss_kb(proc.pid)
            found = re.search(r"Starting to cleanup dragonbones object, count: (\d+)", line)
            if found:
                count = int(found.group(1))
            twice += "already in the pool" in line
        if proc.wait(timeout=600) != 0 or rss is None or count is None:
            raise RuntimeError("the game failed after %d scenes" % scenes)
        return rss, count, twice
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    binary = os.environ.get("ORVEL_BIN") or os.path.join(ROOT, "build", "bin", "orvel")
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run under scripts/with-xvfb.sh")
    counts = [int(a) for a in sys.argv[1:]] or [1, 10, 100, 1000]
    flat = True
    first = {}
    for destroy in (True, False):
        label = "destroyFactory" if destroy else "clear(true) (reference)"
        for scenes in counts:
            rss, count, twice = run(binary, scenes, destroy)
            first.setdefault(destroy, count)
            if destroy:
                flat = flat and count == first[destroy] and twice == 0
            print("%-24s %5d scenes: resident %7d kB, clean-up count %7d, 'already in the pool' %d"
                  % (label, scenes, rss, count, twice))
    print("clean-up count the same for every scene count, no double return: %s" % ("met" if flat else "NOT met"))
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())

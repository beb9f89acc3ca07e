"""A game built on the demo's engine layer (demo/src/engine.js, copied beside it) shows
level after level, each with a new 1024 x 1024 background texture drawn by a sprite over
the whole window, and drops the level before it (its node destroyed, its texture and
sprite no longer referenced); a small white sprite follows the last. Each level's background is drawn with its own texture (the
window's middle pixel has the level's colour), and once the game has dropped them, the
textures of the levels are gone from GL: the live GL textures (counted by the probe)
come back to what the stage held before the first level. (The device keeps the textures
of its last draw bound until the next: hence the white sprite.)"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import orvel_x11 as x11  # noqa: E402

ENGINE_JS = os.path.join(HERE, "..", "..", "demo", "src", "engine.js")
LEVELS = 12
SIDE = 1024

MAIN_JS = r"""
var Engine = requireModule('src/engine');
function log(text) { console.log('levels: ' + text); }
var LEVELS = %(levels)d, SIDE = %(side)d, PATIENCE_FRAMES = %(patience)d;
var viewport = __gl.getParameter(0x0BA2);
var W = viewport[2], H = viewport[3];
var stage = new Engine.Stage(W, H, 16);
stage.setClearColor(0, 0, 0);
var baseline = __probeLiveTextures();

function colourOf(level) { return [40 + level * 15, 200 - level * 10, (level * 37) %% 256, 255]; }

// A level: a new background texture filling a sprite over the whole window.
function makeLevel(level) {
    var c = colourOf(level);
    var pixels = new Uint8Array(SIDE * SIDE * 4);
    new Uint32Array(pixels.buffer).fill(Engine.rgba(c[0], c[1], c[2], c[3]));
    var texture = stage.texture(SIDE, SIDE, pixels, false);
    var node = new Engine.Node(stage, stage.root, 'background');
    node.setPosition(W / 2, H / 2);
    var sprite = new Engine.Sprite(node, texture, null, W, H);
    return {level: level, node: node, sprite: sprite, texture: texture};
}

function middle() {
    var px = new Uint8Array(4);
    __gl.readPixels(W >> 1, H >> 1, 1, 1, 0x1908, 0x1401, px);
    return Array.prototype.slice.call(px).join(',');
}

var current = makeLevel(1), frame = 0, waited = 0, live = -1;
function gameTick(dt) {
    stage.render(dt);
    ++frame;
    if (current) {
        if (frame %% 2) return;  // a level shows for two frames
        log('level ' + current.level + ' middle ' + middle() + ' expected ' + colourOf(current.level).join(','));
        current.node.destroy();
        var next = current.level < LEVELS ? current.level + 1 : 0;
        current = null;
        if (next) current = makeLevel(next);
        else new Engine.Sprite(new Engine.Node(stage, stage.root, 'end'), stage.white, null, 8, 8);
        jsb.garbageCollect();
        return;
    }
    // Every level dropped: collections until the textures are gone, or the game gives up.
    live = __probeLiveTextures();
    if (live > baseline && ++waited < PATIENCE_FRAMES) {
        jsb.garbageCollect();
        return;
    }
    log('live textures ' + live + ' before the first level ' + baseline + ' after ' + LEVELS + ' levels');
    close();
}
"""


class EngineLayerTexturesTest(unittest.TestCase):
    def test_textures_of_dropped_levels_leave_gl(self):
        with open(ENGINE_JS, encoding="utf-8") as f:
            engine = f.read()
        main = MAIN_JS % {"levels": LEVELS, "side": SIDE, "patience": int(x11.scaled(60))}
        proc = x11.start_game(self, main, x11.probe_binary(), {"src/engine.js": engine})
        proc.wait_for_line(lambda l: "levels: live textures" in l)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-30:]))
        problems = [l for l in proc.lines if l.startswith(("E/", "W/", "[ERROR]"))]
        self.assertEqual(problems, [], "\n".join(proc.lines[-40:]))
        said = [l[len("levels: "):] for l in x11.js_output(proc.lines) if l.startswith("levels: ")]

        shown = [l.split() for l in said if l.startswith("level ")]
        self.assertEqual([int(words[1]) for words in shown], list(range(1, LEVELS + 1)), said)
        for words in shown:
            self.assertEqual(words[3], words[5], "level %s drew another colour" % words[1])

        words = said[-1].split()
        live, baseline = int(words[2]), int(words[7])
        self.assertEqual(live, baseline, "textures of dropped levels still alive: " + said[-1])


if __name__ == "__main__":
    unittest.main()

"""A game script loads the DragonBones demo "DragonBoy" (MIT, DragonBonesJS; its LICENSE
is copied beside it) as JSON text and as a .dbbin file, binds an atlas to a texture page,
builds armature displays bound to a node, and plays them: "complete" reaches script one
frame after the animation completed, and a sound event of a small skeleton reaches the
sound event manager the same way. A table of bad calls logs exact lines and returns
undefined, runtime objects keep one script object each, and a restart with live
armatures empties the runtime (nothing remains)."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "dragonbones")
AUTO = "scripting/js-bindings/auto/jsb_orvel_dragonbones_auto"
MANUAL = "scripting/js-bindings/manual/jsb_dragonbones_manual"

MAIN_JS = r"""
var launch = sys.localStorage.getItem('db-launch') || '1';
function log(text) { console.log('db: ' + text); }
var initAtStart = dragonBones.OVFactory.isInit();
var factory = dragonBones.OVFactory.getInstance();
var files = jsb.FileUtils.getInstance();
var manager = middleware.MiddlewareManager.getInstance();
var frame = 0;

var page = new middleware.Texture2D();
page.setPixelsWide(256); page.setPixelsHigh(256); page.setRealTextureIndex(3);
var atlas = factory.parseTextureAtlasData(files.getStringFromFile('dragon_boy_tex.json'), page, 'boyAtlas');
log('atlas ' + (atlas instanceof dragonBones.OVTextureAtlasData) + ' ' + atlas.name);

var node = new renderer.NodeProxy(0, 0, 'boy', 'boy');
var displays = [];
function build(dataName) {
    var display = factory.buildArmatureDisplay('DragonBoy', dataName, '', 'boyAtlas');
    display.bindNodeProxy(node);
    display.setEffect(null);
    factory.add(display.armature());
    displays.push(display);
    return display;
}

var SOUND_SKELETON = JSON.stringify({frameRate: 24, name: 'beep', version: '5.5', armature: [{name: 'beeper',
    bone: [{name: 'root'}], slot: [], skin: [],
    animation: [{name: 'once', duration: 2, playTimes: 1, frame: [{duration: 1}, {duration: 1, sound: 'step'}]}]}]});

function firstLaunch() {
    var fromJson = factory.parseDragonBonesDataByPath(files.getStringFromFile('dragon_boy_ske.json'), 'json');
    var fromBinary = factory.parseDragonBonesDataByPath('dragon_boy_ske.dbbin', 'bin');
    log('data ' + fromJson.armatureNames.join(',') + ' / ' + fromBinary.armatureNames.join(','));
    log('missing ' + factory.parseDragonBonesDataByPath('nothing_here.dbbin'));
    factory.parseDragonBonesDataByPath(SOUND_SKELETON, 'beep');

    var a = build('json'), b = build('bin');
    var armature = a.armature();
    log('identity ' + (armature === a.armature()) + ' ' + (armature.getDisplay() === a) + ' ' +
        (a.getAnimation() === armature.getAnimation()) + ' ' + (armature.getSlots()[0] === armature.getSlots()[0]));
    log('bones ' + armature.getBones().length + ' slots ' + armature.getSlots().length);
    log('skins ' + Object.keys(armature.getArmatureData().skins).join(','));

    var completedAt = {}, eventsAt = {};
    [a, b].forEach(function (display, i) {
        display.addDBEventListener('complete', function () {});
        display.setDBEventCallback(function (event) {
            eventsAt[i] = frame;
            log('event ' + i + ' ' + event.type + ' ' + event.getAnimationState().getName() + ' at frame ' + frame +
                ' this ' + (this === display));
        });
        display.getAnimation().play('jump', 1);
    });
    var beeper = factory.buildArmatureDisplay('beeper', 'beep');
    factory.add(beeper.armature());
    displays.push(beeper);
    var sounds = factory.getSoundEventManager();
    sounds.addDBEventListener('soundEvent', null);
    sounds.setDBEventCallback(function (event) { log('sound ' + event.name + ' at frame ' + frame); });
    beeper.getAnimation().play('once', 1);
    var beeperDone = -1;

    // Cache mode: the same armature baked once and replayed, two passes.
    var cached = new dragonBones.OVArmatureCacheDisplay('DragonBoy', 'json', 'boyAtlas', true);
    var cacheEvents = [];
    ['start', 'complete', 'loopComplete'].forEach(function (t) { cached.addDBEventListener(t); });
    cached.setDBEventCallback(function (event) { cacheEvents.push(event.type); });
    cached.playAnimation('jump', 2);

    function tick() {
        frame++;
        manager.update(1 / 60);
        manager.render(1 / 60);
        [a, b].forEach(function (display, i) {
            if (completedAt[i] === undefined && display.getAnimation().isCompleted()) {
                completedAt[i] = frame;
                log('completed ' + i + ' at frame ' + frame);
            }
        });
        if (beeperDone < 0 && beeper.getAnimation().isCompleted()) {
            beeperDone = frame;
            log('beeper completed at frame ' + frame);
        }
        if (frame === 30) badCalls();
        if (frame === 39) {
            log('cache events ' + cacheEvents.join(','));
            var unbuilt = new dragonBones.OVArmatureCacheDisplay();
            log('unbuilt cache display ' + (unbuilt instanceof dragonBones.OVArmatureCacheDisplay));
        }
        if (frame === 40) {
            log('live before restart ' + displays.length);
            sys.localStorage.setItem('db-launch', '2');
            __restartVM();
        }
    }
    ticker = tick;
}

function badCalls() {
    var display = displays[0];
    var cases = [
        function () { return factory.buildArmatureDisplay(); },
        function () { return factory.parseTextureAtlasData('{}'); },
        function () { return factory.parseTextureAtlasData('{}', page, 'x', 1, 5); },
        function () { return display.setColor(5); },
        function () { return display.bindNodeProxy({}); },
        function () { return dragonBones.Armature.prototype.getName.call({}); },
        function () { return display.armature().getSlot(); },
        function () { return factory.parseTextureAtlasData('{}', {}, 'x'); },
    ];
    var results = cases.map(function (c) { try { return String(c()); } catch (e) { return 'threw ' + e; } });
    log('bad calls ' + results.join(','));
}

function secondLaunch() {
    log('second launch factory ' + initAtStart);
    sys.localStorage.removeItem('db-launch');
    close();
}

var ticker = null;
function gameTick() {
    try {
        if (ticker) ticker(); else if (launch === '1') firstLaunch(); else secondLaunch();
    } catch (e) {
        log('error ' + e + ' ' + e.stack);
        close();
    }
}
"""


class DragonBonesTest(unittest.TestCase):
    def test_script_plays_armatures_and_restarts_clean(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder.name, "data"))
        files = {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": MAIN_JS}
        argv = x11.install_game(folder.name, files)
        for name in ("dragon_boy_ske.json", "dragon_boy_ske.dbbin", "dragon_boy_tex.json", "LICENSE"):
            shutil.copy(os.path.join(DATA, name), os.path.join(folder.name, name))
        proc = x11.Process(argv, env=env, cwd=folder.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: "db: second launch" in l, timeout=60)
        self.assertEqual(proc.wait(timeout=30), 0, "\n".join(proc.lines[-80:]))
        lines = proc.lines
        js = x11.js_output(lines)
        text = "\n".join(lines)

        self.assertTrue(any(line.startswith("db: atlas true ") for line in js), js)
        self.assertIn("db: data DragonBoy / DragonBoy", js)
        self.assertIn("db: missing null", js)
        self.assertIn("db: identity true true true true", js)
        self.assertIn("db: bones 19 slots 18", js)

        # "complete" arrives in the frame after the one whose advance completed the animation.
        for i in ("0", "1"):
            done = [int(m.group(1)) for m in (re.match(r"db: completed %s at frame (\d+)" % i, l) for l in js) if m]
            got = [int(m.group(1)) for m in (re.match(r"db: event %s complete jump at frame (\d+) this true" % i, l)
                                             for l in js) if m]
            self.assertEqual(len(done), 1, js)
            self.assertEqual(got, [done[0] + 1], js)
        beeper = [int(m.group(1)) for m in (re.match(r"db: beeper completed at frame (\d+)", l) for l in js) if m]
        sounds = [int(m.group(1)) for m in (re.match(r"db: sound step at frame (\d+)", l) for l in js) if m]
        # The sound key sits at 1/24 s: passed in the advance of frame 3 (0.05 s), heard in frame 4;
        # the two-key animation completes at 2/24 s, in frame 5.
        self.assertEqual(beeper, [5])
        self.assertEqual(sounds, [4])

        # Bad calls: each logs its lines and returns undefined; the game goes on.
        self.assertIn("db: bad calls " + ",".join(["undefined"] * 8), js)
        expected = [
            "[ERROR] (%s, 995): wrong number of arguments: 0, was expecting 4" % AUTO,
            "[ERROR] (%s, 82): wrong number of arguments: 1, was expecting 4" % MANUAL,
            "[ERROR] (%s, 82): wrong number of arguments: 5, was expecting 4" % MANUAL,
            "js_orvel_dragonbones_OVArmatureDisplay_setColor : Error processing arguments",
            "js_orvel_dragonbones_OVArmatureDisplay_bindNodeProxy : Error processing arguments",
            "js_orvel_dragonbones_Armature_getName : Invalid Native Object",
            "wrong number of arguments: 0, was expecting 1",
            "[ERROR] Failed to invoke js_orvel_dragonbones_BaseFactory_parseTextureAtlasData, location: %s:850" % MANUAL,
        ]
        for line in expected:
            self.assertIn(line, text)

        self.assertIn("db: cache events start,complete,loopComplete,complete,loopComplete", js)
        self.assertIn("js_orvel_dragonbones_OVArmatureCacheDisplay_constructor : Error processing arguments", text)

        # The restart empties the runtime: the count at its start, then nothing left.
        start = [int(m.group(1)) for m in
                 (re.search(r"D/jswrapper \(493\): Starting to cleanup dragonbones object, count: (\d+)", l)
                  for l in lines) if m]
        remained = [int(m.group(1)) for m in
                    (re.search(r"D/jswrapper \(509\): After cleanup, dragonbones object remained count: (\d+)", l)
                     for l in lines) if m]
        self.assertTrue(start and start[0] > 100, lines[-40:])
        self.assertEqual(remained[:1], [0])
        self.assertNotIn("Leak dragonbones object", text)
        self.assertIn("db: second launch factory false", js)


if __name__ == "__main__":
    unittest.main()

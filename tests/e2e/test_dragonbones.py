"""A game script loads the DragonBones demo "DragonBoy" (MIT, DragonBonesJS; its LICENSE
is copied beside it) as JSON text and as a .dbbin file, binds an atlas to a texture page,
builds armature displays bound to a node, and plays them: "complete" reaches script one
frame after the animation completed, and a sound event of a small skeleton reaches the
sound event manager the same way. A table of bad calls logs exact lines and returns
undefined, runtime objects keep one script object each, and a restart with live
armatures empties the runtime (nothing remains). A character the game keeps in no
variable hears its events through collections."""
import json
import math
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
    // Held by script: its callback lives as long as its script object.
    var sounds = soundManager = factory.getSoundEventManager();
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

var ticker = null, soundManager = null;
function gameTick() {
    try {
        if (ticker) ticker(); else if (launch === '1') firstLaunch(); else secondLaunch();
    } catch (e) {
        log('error ' + e + ' ' + e.stack);
        close();
    }
}
"""


MEMBERS_JS = r"""
function log(text) { console.log('dbm: ' + text); }
function list(values) { return values.map(function (v) { return typeof v === 'number' ? v.toFixed(5) : String(v); }).join(' '); }
var factory = dragonBones.OVFactory.getInstance();
var files = jsb.FileUtils.getInstance();
var manager = middleware.MiddlewareManager.getInstance();
var page = new middleware.Texture2D();
page.setPixelsWide(256); page.setPixelsHigh(256); page.setRealTextureIndex(3);
factory.parseTextureAtlasData(files.getStringFromFile('dragon_boy_tex.json'), page, 'boyAtlas');
var json = factory.parseDragonBonesData(files.getStringFromFile('dragon_boy_ske.json'), 'json');
var bin = factory.parseDragonBonesDataByPath('dragon_boy_ske.dbbin', 'bin');

// The records of both files, read through the data classes.
[['json', json], ['bin', bin]].forEach(function (entry) {
    var tag = entry[0], data = entry[1];
    var ad = data.getArmature('DragonBoy');
    var bodyData = ad.getBone('body'), body = bodyData.getTransfrom();
    log(tag + ' armature ' + ad.name + ' ' + ad.frameRate + ' ' + ad.getType() + ' ' + ad.getAnimationNames().join(',') +
        ' ' + data.getArmatureNames().join(','));
    log(tag + ' aabb ' + list([ad.getAABB().x, ad.getAABB().y, ad.getAABB().width, ad.getAABB().height]));
    log(tag + ' body ' + list([body.x, body.y, body.rotation, body.skew, body.scaleX, body.scaleY]));
    var jump = ad.getAnimation('jump');
    log(tag + ' jump ' + jump.name + ' ' + jump.frameCount + ' ' + jump.duration.toFixed(5) + ' ' + jump.playTimes);
    log(tag + ' links ' + list([bodyData.getParent() === ad.getBone('root'), bodyData.parent === ad.getBone('root'),
        ad.getParent() === data, ad.getSlot('armL').getParent() === ad.getBone('armL'), jump.getParent() === ad,
        bodyData.getTransfrom() === body, ad.getBone('body') === bodyData, ad.getDefaultSkin() === ad.getSkin(ad.getDefaultSkin().name)]));
    log(tag + ' missing ' + list([ad.getBone('nope'), ad.getSlot('nope'), ad.getSkin('nope'), ad.getAnimation('nope'),
        data.getArmature('nope'), ad.getConstraint('nope'), ad.getUserData(), jump.getBoneCachedFrameIndices('nope')]));
    log(tag + ' kinds ' + list([typeof bodyData.getTransform, typeof jump.returnToPool, typeof ad.returnToPool]));
});

// Removed data goes back to the pool at the next advance, with what script holds of it.
var binBody = bin.getArmature('DragonBoy').getBone('body').getTransfrom();
factory.removeDragonBonesData('bin');

var display = factory.buildArmatureDisplay('DragonBoy', 'json', '', 'boyAtlas');
var node = new renderer.NodeProxy(0, 0, 'boy', 'boy');
display.bindNodeProxy(node);
display.setEffect(null);
var armature = display.armature();
factory.add(armature);
var ad = json.getArmature('DragonBoy');
var bone = armature.getBone('body'), root = armature.getBone('root'), slot = armature.getSlot('armL');
log('identity ' + list([armature.getProxy() === display, armature.getEventDispatcher() === display,
    armature.getAnimatable() === armature, dragonBones.WorldClock.getStaticClock() === dragonBones.WorldClock.getStaticClock(),
    factory.getClock() === dragonBones.OVFactory.getClock(), armature.getClock() === factory.getClock(),
    factory.getClock().contains(armature), dragonBones.WorldClock.getStaticClock().contains(armature),
    bone.getGlobalTransformMatrix() === bone.getGlobalTransformMatrix(), bone.getOffset() === bone.getOffset(),
    bone.getBoneData() === ad.getBone('body'), slot.getSlotData() === ad.getSlot('armL'), bone.getArmature() === armature,
    bone.getOrigin() === ad.getBone('body').getTransfrom(), factory.getArmatureData('DragonBoy', 'json') === ad,
    typeof bone.getGlobal, typeof slot.getGlobal]));

// Without a script class a result is a plain value.
log('plain ' + JSON.stringify(dragonBones.TextureData.createRectangle()) + ' ' +
    JSON.stringify(dragonBones.SlotData.getDefaultColor()) + ' ' + JSON.stringify(factory.getDragonBones()) + ' ' +
    Array.isArray(json.getFrameIndices()) + ' ' + slot.getBoundingBoxData() + ' ' + slot.getSlotData().getUserData());

log('factory ' + list([factory.changeSkin(armature, ad.getDefaultSkin(), []), factory.replaceAnimation(armature, ad),
    factory.getArmatureData('nope'), factory.buildArmature('nope'),
    factory.replaceSlotDisplay('json', 'DragonBoy', 'armL', 'nope', slot)]));

// One frame, then the pose: the matrix and its decomposition.
var animation = armature.getAnimation();
manager.update(1 / 60);
manager.render(1 / 60);
log('removed ' + list([binBody.x, bin.name, factory.getDragonBonesData('bin')]));
animation.stop('');
bone.updateGlobalTransform();
var m = bone.getGlobalTransformMatrix(), g = bone.getGlobal();
log('pose ' + list([m.a, m.b, m.c, m.d, m.tx, m.ty]) + ' | ' + list([g.x, g.y, g.skew, g.rotation, g.scaleX, g.scaleY]));

// The offset is the bone's own: writing it moves the bone at the next update.
var rootMatrix = root.getGlobalTransformMatrix();
var before = rootMatrix.tx;
var offset = root.getOffset();
offset.x = 25;
root.invalidUpdate();
manager.update(1 / 60);
log('offset ' + list([offset.x, root.getOffset() === offset, rootMatrix.tx - before]));

// Values written from script read back as the runtime stores them (32-bit floats).
var t = bone.getOffset();
t.rotation = 0.5; t.skew = -0.25; t.scaleX = 2; t.scaleY = 0.1; t.y = -3.5;
m.tx = 1.5; m.a = 0.1;
log('written ' + list([t.rotation === Math.fround(0.5), t.skew, t.scaleX, t.scaleY === Math.fround(0.1), t.y, m.tx,
    m.a === Math.fround(0.1)]));
log('radian ' + list([dragonBones.Transform.normalizeRadian(4), dragonBones.Transform.normalizeRadian(1)]));

animation.play('stand');
var state = animation.fadeIn('walk', 0.3);
state.addBoneMask('body');
log('state ' + list([state.name, state.isFadeIn(), state.fadeTotalTime, state.getAnimationData() === ad.getAnimation('walk'),
    animation.getState('walk') === state, state.containsBoneMask('body'), state.containsBoneMask('legR'),
    state.containsBoneMask('root')]));
state.removeAllBoneMask();
slot.displayController = 5;
// An empty mask takes in every bone again.
log('slot ' + list([slot.displayController, state.containsBoneMask('root'), animation.getAnimationConfig().fadeInTime]));

var bad = [
    function () { return animation.fadeIn(); },
    function () { return animation.fadeIn('walk', 'slow'); },
    function () { var kept = m.tx; m.tx = '1'; return m.tx === kept ? undefined : m.tx; },
    function () { return dragonBones.Transform.normalizeRadian(); },
    function () { return slot.intersectsSegment(1, 2, 3); },
    function () { return ad.getMesh('a', 'b'); },
    function () { return ad.setType('2'); },
    function () { return new dragonBones.Matrix().a; },
    function () { return animation.playConfig({}); },
    function () { return dragonBones.ArmatureCacheMgr.getInstance().buildArmatureCache('DragonBoy', 'json', 'boyAtlas'); },
    function () { return factory.replaceSkin(armature, ad.getDefaultSkin(), false); },
    function () { return factory.replaceSkin(armature, ad.getDefaultSkin(), false, 'x'); },
    function () { return factory.clear(true, 1); },
];
log('bad calls ' + bad.map(function (c) { try { return String(c()); } catch (e) { return 'threw ' + e; } }).join(','));

var frame = 0, phase = 'play', events = [];
display.setDBEventCallback(function (event) {
    if (event.type !== 'complete') return;
    event.armature = 5;
    event.name = 5;
    events.push(list([event.armature === armature, event.getArmature() === armature, event.animationState === jumpState,
        event.getAnimationState() === jumpState, event.getData(), event.name]));
});
display.addDBEventListener('complete', null);
var jumpState = animation.play('jump', 1);
function tick() {
    frame++;
    manager.update(1 / 60);
    manager.render(1 / 60);
    if (phase === 'play' && events.length) {
        log('event ' + events[0]);
        phase = 'dispose';
        display.dispose();
    } else if (phase === 'dispose') {
        // The armature went back to the pool with this advance: its script objects are cut off.
        log('disposed ' + list([m.tx, bone.getName(), slot.getName()]));
        // Destroyed singletons leave their script objects without a native.
        var cacheManager = dragonBones.ArmatureCacheMgr.getInstance(), clock = factory.getClock();
        dragonBones.ArmatureCacheMgr.destroyInstance();
        dragonBones.OVFactory.destroyFactory();
        log('destroyed ' + list([cacheManager.removeArmatureCache('x'), factory.getTimeScale(), clock.getClock(),
            dragonBones.OVFactory.isInit()]));
        close();
    } else if (frame > 300) {
        log('no complete event');
        close();
    }
}
function gameTick() { try { tick(); } catch (e) { log('error ' + e + ' ' + e.stack); close(); } }
"""

DESTROY_JS = r"""
function log(text) { console.log('dbd: ' + text); }
var files = jsb.FileUtils.getInstance();
var manager = middleware.MiddlewareManager.getInstance();
var page = new middleware.Texture2D();
page.setPixelsWide(256); page.setPixelsHigh(256); page.setRealTextureIndex(3);
var node = new renderer.NodeProxy(0, 0, 'boy', 'boy');

// A factory with its data and one playing display, as a scene that is left.
function start() {
    var factory = dragonBones.OVFactory.getInstance();
    factory.parseTextureAtlasData(files.getStringFromFile('dragon_boy_tex.json'), page, 'boyAtlas');
    factory.parseDragonBonesDataByPath(files.getStringFromFile('dragon_boy_ske.json'), 'boy');
    var display = factory.buildArmatureDisplay('DragonBoy', 'boy', '', 'boyAtlas');
    display.bindNodeProxy(node);
    display.setEffect(null);
    factory.add(display.armature());
    return display;
}
function frame() { manager.update(1 / 60); manager.render(1 / 60); }

var first = start();
var state = first.getAnimation().play('jump', 1);
first.addDBEventListener('complete', null);
// Inside the factory's own update, where the event listeners run, it is refused.
first.setDBEventCallback(function () { dragonBones.OVFactory.destroyFactory(); log('in listener ' + dragonBones.OVFactory.isInit()); });
var frames = 0;
while (!state.isCompleted() && frames < 300) { frame(); frames++; }
frame();
first.setDBEventCallback(null);

dragonBones.OVFactory.destroyFactory();
log('destroyed ' + dragonBones.OVFactory.isInit() + ' ' + first.armature());
frame();
frame();

var second = start();
var walk = second.getAnimation().play('walk');
for (var i = 0; i < 10; i++) frame();
log('again ' + dragonBones.OVFactory.isInit() + ' ' + walk.getCurrentTime().toFixed(4) + ' ' + second.getAnimation().isPlaying());

// The manager destroyed, the next one drives the factory: the display plays on, and
// displays dropped afterwards go back to the runtime (what is left at exit stays small).
middleware.MiddlewareManager.destroyInstance();
manager = middleware.MiddlewareManager.getInstance();
for (var i = 0; i < 5; i++) frame();
log('after destroyInstance ' + walk.getCurrentTime().toFixed(4));
for (var i = 0; i < 100; i++) {
    dragonBones.OVFactory.getInstance().buildArmatureDisplay('DragonBoy', 'boy', '', 'boyAtlas').dispose();
    frame();
}
close();
function gameTick() {}
"""


# Two characters walk on a loop: one the game keeps in a variable, one it built in a
# function and kept nowhere. The game collects garbage every frame.
LISTEN_JS = r"""
function log(text) { console.log('dbl: ' + text); }
var files = jsb.FileUtils.getInstance();
var manager = middleware.MiddlewareManager.getInstance();
var page = new middleware.Texture2D();
page.setPixelsWide(256); page.setPixelsHigh(256); page.setRealTextureIndex(3);
var node = new renderer.NodeProxy(0, 0, 'boy', 'boy');
var factory = dragonBones.OVFactory.getInstance();
factory.parseTextureAtlasData(files.getStringFromFile('dragon_boy_tex.json'), page, 'boyAtlas');
factory.parseDragonBonesDataByPath(files.getStringFromFile('dragon_boy_ske.json'), 'boy');
var loops = {kept: 0, dropped: 0};
function character(name) {
    var display = factory.buildArmatureDisplay('DragonBoy', 'boy', '', 'boyAtlas');
    display.bindNodeProxy(node);
    display.setEffect(null);
    factory.add(display.armature());
    display.addDBEventListener('loopComplete', function () {});
    display.setDBEventCallback(function (e) { if (e.type === 'loopComplete') loops[name]++; });
    display.getAnimation().play('walk', 0);
    return display;
}
var kept = character('kept');
character('dropped');
var ticks = 0;
function gameTick() {
    jsb.garbageCollect();
    for (var i = 0; i < 5; i++) { manager.update(1 / 30); manager.render(1 / 30); }
    if (++ticks === 40) {
        log('loops ' + loops.kept + ' ' + loops.dropped);
        close();
    }
}
"""


class DragonBonesTest(unittest.TestCase):
    def start(self, main_js):
        """Runs main_js as a game beside the demo character's files, with a data folder of
        its own; returns its process."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        argv = x11.install_game(folder.name, {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": main_js})
        for name in ("dragon_boy_ske.json", "dragon_boy_ske.dbbin", "dragon_boy_tex.json", "LICENSE"):
            shutil.copy(os.path.join(DATA, name), os.path.join(folder.name, name))
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder.name, "data"))
        proc = x11.Process(argv, env=env, cwd=folder.name)
        self.addCleanup(proc.kill)
        return proc

    def test_a_character_kept_nowhere_hears_every_loop_through_collections(self):
        proc = self.start(LISTEN_JS)
        self.assertEqual(proc.wait(timeout=60), 0, "\n".join(proc.lines[-80:]))
        js = [l[len("dbl: "):] for l in x11.js_output(proc.lines) if l.startswith("dbl: ")]
        self.assertEqual(len(js), 1, "\n".join(proc.lines[-40:]))
        kept, dropped = map(int, js[0].split()[1:])
        self.assertGreater(kept, 2)
        self.assertEqual(dropped, kept)

    def test_destroyed_factory_leaves_the_frame_and_comes_back(self):
        proc = self.start(DESTROY_JS)
        self.assertEqual(proc.wait(timeout=60), 0, "\n".join(proc.lines[-80:]))
        js = [l[len("dbd: "):] for l in x11.js_output(proc.lines) if l.startswith("dbd: ")]
        text = "\n".join(proc.lines)
        self.assertEqual(js[0], "in listener true")
        self.assertIn("DragonBones: destroyFactory during the factory's update (an event listener) is refused", text)
        # Destroyed with a display playing: its armature went back with the runtime, and
        # the next frames run without the factory; a new one is driven again, also by the
        # middleware manager made after destroyInstance.
        self.assertEqual(js[1:], ["destroyed false null", "again true 0.1667 true", "after destroyInstance 0.2500"])
        # The 100 displays dropped one a frame went back to the pool and were reused: what
        # the engine cleans up at exit is about one armature's objects and the data.
        counts = [int(m.group(1)) for m in
                  (re.search(r"Starting to cleanup dragonbones object, count: (\d+)", l) for l in proc.lines) if m]
        self.assertEqual(len(counts), 1, text)
        self.assertLess(counts[0], 1000)

    def test_script_plays_armatures_and_restarts_clean(self):
        proc = self.start(MAIN_JS)
        proc.wait_for_line(lambda l: "db: second launch" in l, timeout=60)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-80:]))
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


    def test_script_reaches_data_transforms_and_state_members(self):
        proc = self.start(MEMBERS_JS)
        self.assertEqual(proc.wait(timeout=60), 0, "\n".join(proc.lines[-80:]))
        js = [l[len("dbm: "):] for l in x11.js_output(proc.lines) if l.startswith("dbm: ")]
        text = "\n".join(proc.lines)
        self.assertFalse([l for l in js if l.startswith("error")], js)

        def line(prefix):
            found = [l[len(prefix):].split() for l in js if l.startswith(prefix)]
            self.assertEqual(len(found), 1, (prefix, js))
            return found[0]

        def numbers(words):
            return [float(w) for w in words]

        # Both files give the records that Python's own reading of the JSON file gives.
        with open(os.path.join(DATA, "dragon_boy_ske.json"), encoding="utf-8") as f:
            ske = json.load(f)
        arm = ske["armature"][0]
        body = next(b for b in arm["bone"] if b["name"] == "body")["transform"]
        jump = next(a for a in arm["animation"] if a["name"] == "jump")
        names = ",".join(a["name"] for a in arm["animation"])
        radian = math.remainder(math.radians(body["skY"]), 2 * math.pi)
        for tag in ("json", "bin"):
            with self.subTest(data=tag):
                self.assertEqual(line(tag + " armature "), ["DragonBoy", str(arm["frameRate"]), "0", names, "DragonBoy"])
                aabb = arm["aabb"]
                for got, want in zip(numbers(line(tag + " aabb ")), [aabb["x"], aabb["y"], aabb["width"], aabb["height"]]):
                    self.assertAlmostEqual(got, want, places=3)
                # The binary file keeps positions to two decimals.
                delta = 1e-4 if tag == "json" else 5e-3
                for got, want in zip(numbers(line(tag + " body ")), [body["x"], body["y"], radian, 0.0, 1.0, 1.0]):
                    self.assertAlmostEqual(got, want, delta=delta)
                words = line(tag + " jump ")
                self.assertEqual(words[0], "jump")
                self.assertEqual(int(words[1]), jump["duration"])
                self.assertAlmostEqual(float(words[2]), jump["duration"] / arm["frameRate"], places=5)
                self.assertEqual(int(words[3]), jump.get("playTimes", 1))
                self.assertEqual(line(tag + " links "), ["true"] * 8)
                self.assertEqual(line(tag + " missing "), ["null"] * 8)
                self.assertEqual(line(tag + " kinds "), ["undefined", "undefined", "function"])

        # One script object per native object, interfaces answered by the complete object.
        self.assertEqual(line("identity "), ["true"] * 7 + ["false"] + ["true"] * 7 + ["function", "undefined"])
        plain = line("plain ")
        self.assertEqual(json.loads(plain[0]), {"x": 0, "y": 0, "width": 0, "height": 0})
        self.assertEqual(json.loads(plain[1]), {"alphaMultiplier": 1, "redMultiplier": 1, "greenMultiplier": 1,
                                                "blueMultiplier": 1, "alphaOffset": 0, "redOffset": 0,
                                                "greenOffset": 0, "blueOffset": 0})
        self.assertEqual(json.loads(plain[2]), {"version": "5.6.300"})
        self.assertEqual(plain[3:], ["true", "null", "null"])

        self.assertEqual(line("factory "), ["true", "true", "null", "null", "false"])
        self.assertEqual(line("removed "), ["undefined", "undefined", "null"])
        for expected in ("js_orvel_dragonbones_Transform_get_x : Invalid Native Object",
                         "js_orvel_dragonbones_DragonBonesData_get_name : Invalid Native Object"):
            self.assertIn(expected, text)

        # The matrix and the transform it decomposes into describe one pose.
        words = line("pose ")
        a, b, c, d, tx, ty = numbers(words[:6])
        x, y, skew, rotation, sx, sy = numbers(words[7:])
        for got, want in ((a, sx * math.cos(rotation)), (b, sx * math.sin(rotation)),
                          (c, -sy * math.sin(rotation + skew)), (d, sy * math.cos(rotation + skew)), (tx, x), (ty, y)):
            self.assertAlmostEqual(got, want, places=3)
        self.assertNotAlmostEqual(rotation, 0.0, places=2)
        self.assertEqual(numbers(line("offset ")[::2]), [25.0, 25.0])
        self.assertEqual(line("offset ")[1], "true")
        self.assertEqual(line("written "), ["true", "-0.25000", "2.00000", "true", "-3.50000", "1.50000", "true"])
        self.assertEqual([round(v, 4) for v in numbers(line("radian "))], [round(4 - 2 * math.pi, 4), 1.0])
        self.assertEqual(line("state "), ["walk", "true", "0.30000", "true", "true", "true", "true", "false"])
        self.assertEqual(line("slot "), ["5", "true", "-1.00000"])

        # Bad calls: the exact lines, undefined to script, nothing changed.
        self.assertEqual(line("bad calls "), [",".join(["undefined"] * 13)])
        for expected in [
            "[ERROR] (%s, 4417): wrong number of arguments: 0, was expecting 6" % AUTO,
            "js_orvel_dragonbones_Animation_fadeIn : Error processing arguments",
            "js_orvel_dragonbones_Matrix_set_tx : Error processing new value",
            "[ERROR] (%s, 4361): wrong number of arguments: 0, was expecting 1" % AUTO,
            "[ERROR] (%s, 4065): wrong number of arguments: 3, was expecting 7" % AUTO,
            "[ERROR] (%s, 5602): wrong number of arguments: 2, was expecting 3" % AUTO,
            "js_orvel_dragonbones_ArmatureData_setType : Error processing arguments",
            "js_orvel_dragonbones_Matrix_get_a : Invalid Native Object",
            "js_orvel_dragonbones_Animation_playConfig : Error processing arguments",
            "no script class is registered for the native type dragonBones::ArmatureCache",
            "js_orvel_dragonbones_ArmatureCacheMgr_buildArmatureCache : Error processing arguments",
            "[ERROR] Failed to invoke js_orvel_dragonbones_ArmatureCacheMgr_buildArmatureCache, location: %s:6403" % AUTO,
            "js_orvel_dragonbones_EventObject_set_armature : Error processing new value",
            "[ERROR] (%s, 4702): wrong number of arguments: 3, was expecting 4" % AUTO,
            "Convert parameter to vector of String failed!",
            "js_orvel_dragonbones_BaseFactory_replaceSkin : Error processing arguments",
            "wrong number of arguments: 2, was expecting 1",
        ]:
            self.assertIn(expected, text)

        # The event's fields: a refused armature keeps the old one, a name takes the string form.
        self.assertEqual(line("event "), ["true", "true", "true", "true", "null", "5"])
        # After the armature went back to the pool its objects, the bone's matrix included, have no native.
        self.assertEqual(line("disposed "), ["undefined"] * 3)
        self.assertEqual(line("destroyed "), ["undefined", "undefined", "undefined", "false"])
        for expected in ("js_orvel_dragonbones_ArmatureCacheMgr_removeArmatureCache : Invalid Native Object",
                         "js_orvel_dragonbones_OVFactory_getTimeScale : Invalid Native Object",
                         "js_orvel_dragonbones_WorldClock_getClock : Invalid Native Object",
                         "js_orvel_dragonbones_Matrix_get_tx : Invalid Native Object",
                         "js_orvel_dragonbones_Bone_getName : Invalid Native Object",
                         "js_orvel_dragonbones_Slot_getName : Invalid Native Object"):
            self.assertIn(expected, text)

if __name__ == "__main__":
    unittest.main()

"""A game script loads the hand-made Spine 3.8 rig (tests/data/spine, checked with the
format checker) through `spine.initSkeletonData` as a .skel file and as JSON text with
its atlas text and two middleware textures, plays it on a SkeletonAnimation set up with
`initSkeletonRenderer`, logs the listeners (start, interrupt, end, complete, dispose and
user events), reads runtime objects back (one script object per native object), plays a
cache-mode object, runs a table of bad calls and a script suite of small checks that
prints its pass and fail counts, then restarts the VM and does the same again."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "spine")
AUTO = "scripting/js-bindings/auto/jsb_orvel_spine_auto"
MANUAL = "scripting/js-bindings/manual/jsb_spine_manual"

MAIN_JS = r"""
var launch = sys.localStorage.getItem('spine-launch') || '1';
function log(text) { console.log('sp: ' + text); }
var files = jsb.FileUtils.getInstance();
var manager = middleware.MiddlewareManager.getInstance();
var frame = 0;

function page(w, h, index) {
    var t = new middleware.Texture2D();
    t.setPixelsWide(w); t.setPixelsHigh(h); t.setRealTextureIndex(index);
    return t;
}
var atlasText = files.getStringFromFile('rig.atlas');
var pages = {'rig.png': page(256, 128, 3), 'rig2.png': page(64, 64, 4)};

function name(entry) { return entry.getAnimation().getName() + '@' + entry.getTrackIndex(); }

function play(tag) {
    var fromBinary = spine.initSkeletonData(tag + '-bin', 'rig.skel', atlasText, pages, 1);
    var fromJson = spine.initSkeletonData(tag + '-json', files.getStringFromFile('rig.json'), atlasText, pages, 1);
    log(tag + ' data ' + fromBinary.getBones().length + ' ' + fromJson.getBones().length + ' ' +
        fromJson.getSlots().length + ' ' + fromJson.findAnimation('walk').getDuration() + ' ' +
        (fromJson === spine.initSkeletonData(tag + '-json', '', '', {}, 1)));
    spine.disposeSkeletonData(tag + '-json');

    var anim = new spine.SkeletonAnimation();
    spine.initSkeletonRenderer(anim, tag + '-bin');
    var seen = [];
    anim.setStartListener(function (e) { seen.push('start ' + name(e)); });
    anim.setInterruptListener(function (e) { seen.push('interrupt ' + name(e)); });
    anim.setEndListener(function (e) { seen.push('end ' + name(e)); });
    anim.setCompleteListenerNative(function (e) { seen.push('complete ' + name(e)); });
    anim.setDisposeListener(function (e) { seen.push('dispose ' + name(e)); });
    anim.setEventListener(function (e, ev) {
        seen.push('event ' + ev.getData().getName() + ' ' + ev.getIntValue() + ' ' + ev.getStringValue());
    });
    var walk = anim.setAnimation(0, 'walk', false);
    var idle = anim.addAnimation(0, 'idle', false, 0);
    anim.setTrackCompleteListenerNative(idle, function (e) { seen.push('track complete ' + name(e)); });
    log(tag + ' queued ' + name(walk) + ' ' + name(idle) + ' ' + (anim.getCurrent(0) === walk) + ' ' +
        (anim.setAnimation(0, 'nothing', true)));

    var cached = new spine.SkeletonCacheAnimation(tag + '-bin', true);
    var cacheSeen = [];
    cached.setStartListener(function (n) { cacheSeen.push('start ' + n); });
    cached.setEndListener(function (n) { cacheSeen.push('end ' + n); });
    cached.setCompleteListener(function (n) { cacheSeen.push('complete ' + n); });
    cached.setAnimation('idle', false);

    for (var i = 0; i < 150; i++) {
        manager.update(1 / 60);
        manager.render(1 / 60);
    }
    log(tag + ' listeners ' + seen.join(', '));
    log(tag + ' cache ' + cacheSeen.join(', ') + ' skeleton ' + (cached.getSkeleton() instanceof spine.Skeleton));
    return anim;
}

var passed = 0, failed = 0;
function check(label, ok) {
    if (ok) { passed++; } else { failed++; log('FAIL ' + label); }
}

function suite(anim) {
    var skel = anim.getSkeleton();
    var bones = skel.getBones();
    var again = skel.getBones();
    var cache = skel.getUpdateCacheList();
    check('bones twice', bones.length === 18 && bones.every(function (b, i) { return b === again[i]; }));
    check('update cache', cache.indexOf(bones[1]) >= 0 && cache.indexOf(skel.findBone('hip')) >= 0);
    check('find bone', skel.findBone('hip') === bones[1] && anim.findBone('hip') === bones[1]);
    check('bone class', bones[1] instanceof spine.Bone && bones[1].getData() instanceof spine.BoneData);
    check('parent', bones[1].getParent() === bones[0] && bones[0].getChildren()[0] === bones[1]);
    check('skeleton class', skel instanceof spine.Skeleton && !(skel instanceof spine.SkeletonAnimation));
    check('renderer proto', anim instanceof spine.SkeletonAnimation && typeof anim.setSkin === 'function');
    var hip = bones[1];
    hip.setX(12.5);
    check('setX', hip.getX() === 12.5);
    skel.updateWorldTransform();
    check('world', typeof hip.getWorldX() === 'number');
    var slot = skel.findSlot('headSlot');
    check('slot bone', slot.getBone() === skel.findBone('head'));
    check('slot data', slot.getData().getName() === 'headSlot' && slot.getData().getBoneData() === skel.findBone('head').getData());
    var color = slot.getColor();
    color.a = 0;
    check('slot colour', slot.getColor() === color && slot.getColor().a === 0);
    // Overloads: by slot index and by slot name.
    var byIndex = skel.getAttachment(slot.getData().getIndex(), 'head');
    var byName = skel.getAttachment('headSlot', 'head');
    check('attachment overload', byIndex !== null && byIndex === byName && byName instanceof spine.RegionAttachment);
    check('attachment name', byName.getName() === 'head');
    skel.setSkin('default');
    skel.setSkin(skel.getData().getDefaultSkin());
    check('skin', skel.getSkin() === skel.getData().getDefaultSkin());
    check('missing', skel.findBone('nope') === null && skel.findBoneIndex('nope') === -1);
    // The renderer's constructor (reached through the prototype chain): forms by count and kind.
    var Renderer = Object.getPrototypeOf(spine.SkeletonAnimation.prototype).constructor;
    check('renderer none', new Renderer().getSkeleton() === null);
    var fromData = new Renderer(skel.getData());
    check('renderer data', fromData.getSkeleton() instanceof spine.Skeleton && fromData.getSkeleton() !== skel &&
          fromData.getSkeleton().getData() === skel.getData());
    var fromSkeleton = new Renderer(fromData.getSkeleton(), false);
    check('renderer skeleton', fromSkeleton.getSkeleton() === fromData.getSkeleton());
    var fromFiles = new Renderer('rig.json', 'rig.atlas');
    check('renderer files', fromFiles.getSkeleton() !== null && fromFiles.getSkeleton().getBones().length === 18);
    var noNative = new Renderer(null);
    check('renderer null', noNative.getTimeScale() === undefined);
    new Renderer('rig.json', 'rig.atlas', 'big');
    fromSkeleton.stopSchedule(); fromData.stopSchedule(); fromFiles.stopSchedule();
    // The shared cache manager: its script object goes with the instance.
    var cacheMgr = spine.SkeletonCacheMgr.getInstance();
    check('cache manager', cacheMgr === spine.SkeletonCacheMgr.getInstance());
    spine.SkeletonCacheMgr.destroyInstance();
    check('cache manager gone', cacheMgr.removeSkeletonCache('x') === undefined &&
          spine.SkeletonCacheMgr.getInstance() !== cacheMgr);
    var state = anim.getState();
    check('state', state instanceof spine.AnimationState && state.getData().getSkeletonData() === skel.getData());
    // The runtime's overloaded members: an animation by object or by name, seven numbers.
    var walk = skel.getData().findAnimation('walk'), idle = skel.getData().findAnimation('idle');
    var entry = state.setAnimation(3, walk, false);
    check('set by object', entry.getAnimation() === walk && state.addAnimation(3, 'idle', false, 0) === entry.getNext());
    state.clearTrack(3);
    state.getData().setMix(walk, idle, 0.125);
    check('mix by object', state.getData().getMix(walk, idle) === 0.125);
    var tip = skel.findBone('tailTip');
    tip.updateWorldTransform(5, 6, 45, 1, 1, 0, 0);
    check('bone seven', tip.getAX() === 5 && tip.getAppliedRotation() === 45 && tip.getX() !== 5);
    var made = spine.SkeletonAnimation.createWithJsonFile('rig.json', 'rig.atlas', 2);
    check('factory', made instanceof spine.SkeletonAnimation && made.findBone('hip').getY() === 200);
    made.stopSchedule();
    // A freed runtime object's script object stays, without its native object.
    var data = spine.initSkeletonData('gone', 'rig.skel', atlasText, pages, 1);
    var boneData = data.getBones()[1];
    check('before dispose', boneData.getName() === 'hip');
    spine.disposeSkeletonData('gone');
    var after = 'none';
    try { after = String(boneData.getName()); } catch (e) { after = 'threw ' + e; }
    check('after dispose', after === 'undefined');
    // Initialising a renderer again frees the skeleton it made before, with its bones.
    var again = new spine.SkeletonAnimation();
    spine.initSkeletonRenderer(again, 'one-bin');
    var oldBone = again.getSkeleton().findBone('hip');
    var oldColor = again.getSkeleton().findSlot('headSlot').getColor();
    spine.initSkeletonRenderer(again, 'one-bin');
    check('freed colour', oldColor.r === undefined);
    var newBone = again.getSkeleton().findBone('hip');
    check('freed bone', oldBone.getX() === undefined && oldBone !== newBone && newBone.getX() === newBone.getData().getX());
    again.stopSchedule();
    log('suite passed ' + passed + ' failed ' + failed);
}

function badCalls(anim) {
    var hip = anim.getSkeleton().findBone('hip');
    var cases = [
        function () { return anim.setAnimation(0, 'walk'); },
        function () { return hip.setX('far'); },
        function () { return spine.Bone.prototype.getX.call({}); },
        function () { return spine.initSkeletonData('x'); },
        function () { return spine.initSkeletonData('x', 'rig.skel', atlasText, 5, 1); },
        function () { return spine.initSkeletonData('x', 'rig.skel', atlasText, pages, 'big'); },
        function () { return spine.initSkeletonRenderer({}, 'x'); },
        function () { return anim.getSkeleton().getAttachment('headSlot'); },
        function () { return anim.initWithSkeleton(null); },
        function () { return anim.setTrackStartListener(null, function () {}); },
        function () { return spine.initSkeletonData('missing', 'missing.skel', atlasText, pages, 1); },
        function () { return spine.initSkeletonData('empty', 'empty.skel', atlasText, pages, 1); },
        function () { return spine.initSkeletonData('blank', '', atlasText, pages, 1); },
        function () { return spine.initSkeletonData('path', 'rig.json', atlasText, pages, 1); },
        function () { var c = new spine.SkeletonCacheAnimation('nothing', false); c.setAnimation('idle', true); c.update(0.1); },
        function () { return new spine.SkeletonCacheAnimation('nothing').getTimeScale(); },
    ];
    var results = cases.map(function (c) { try { return String(c()); } catch (e) { return 'threw ' + e; } });
    log('bad calls ' + results.join(','));
}

function firstLaunch() {
    var anim = play('one');
    suite(anim);
    badCalls(anim);
    sys.localStorage.setItem('spine-launch', '2');
    __restartVM();
}

function secondLaunch() {
    sys.localStorage.removeItem('spine-launch');
    // The same uuids again: their data outlived the old VM in the data manager.
    play('one');
    // Give back the references the two launches took (one of each uuid is left per launch);
    // the data goes once the last skeleton using it lets go.
    ['one-bin', 'one-json'].forEach(function (uuid) {
        spine.disposeSkeletonData(uuid);
        spine.disposeSkeletonData(uuid);
    });
    log('second launch');
    close();
}

var done = false;
function gameTick() {
    if (done) return;
    done = true;
    try {
        if (launch === '1') firstLaunch(); else secondLaunch();
    } catch (e) {
        log('error ' + e + ' ' + e.stack);
        close();
    }
}
"""


class SpineBindingsTest(unittest.TestCase):
    def test_script_loads_plays_and_restarts(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder.name, "data"))
        files = {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": MAIN_JS, "empty.skel": b""}
        argv = x11.install_game(folder.name, files)
        for name in ("rig.skel", "rig.json", "rig.atlas"):
            shutil.copy(os.path.join(DATA, name), os.path.join(folder.name, name))
        proc = x11.Process(argv, env=env, cwd=folder.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: "sp: second launch" in l or "sp: error" in l, timeout=90)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-80:]))
        lines = proc.lines
        js = x11.js_output(lines)
        text = "\n".join(lines)
        self.assertFalse([l for l in js if l.startswith("sp: error")], js)

        # Both launches log the same lines.
        def twice(line):
            self.assertEqual(js.count(line), 2, "%s\n%s" % (line, "\n".join(js)))

        twice("sp: one data 18 18 11 1 true")
        twice("sp: one queued walk@0 idle@0 true null")
        # walk: start, its keys' events in time order (a key without a value takes the
        # event's default), complete; idle then takes over: walk is interrupted, idle
        # starts, walk ends and is disposed; idle completes, its track listener first.
        twice("sp: one listeners start walk@0, event step 0 , event step 7 , event shout -3 ho, "
              "event shout -3 hey, complete walk@0, interrupt walk@0, start idle@0, end walk@0, "
              "dispose walk@0, track complete idle@0, complete idle@0")
        twice("sp: one cache start idle, end idle, complete idle skeleton true")
        self.assertIn("Spine: Animation not found: nothing", text)
        suite = [l for l in js if l.startswith("sp: suite passed ")]
        self.assertEqual(len(suite), 1, js)
        self.assertTrue(suite[0].endswith(" failed 0"), js)

        self.assertIn("sp: bad calls " + ",".join(["undefined"] * 16), js)
        # A skeleton that cannot be read is named in a line of its own, with the reason
        # (a JSON file's path is JSON text that does not parse).
        for line in ("Spine: cannot read skeleton file missing.skel for uuid missing: no such file",
                     "Spine: cannot read skeleton file empty.skel for uuid empty: the file is empty or cannot be read",
                     'Spine: cannot read skeleton JSON text "" for uuid blank: the text is empty',
                     'Spine: cannot read skeleton JSON text "rig.json" for uuid path: not valid JSON'):
            self.assertEqual(text.count(line), 1, line)
        expected = [
            "wrong number of arguments: 2, was expecting 3",
            "js_orvel_spine_Bone_setX : Error processing arguments",
            "js_orvel_spine_Bone_getX : Invalid Native Object",
            "js_orvel_spine_Color_get_r : Invalid Native Object",
            "js_orvel_spine_SkeletonCacheMgr_removeSkeletonCache : Invalid Native Object",
            "wrong number of arguments: 1, was expecting 2",
            "js_orvel_spine_SkeletonCacheAnimation_getTimeScale : Invalid Native Object",
            "[ERROR] (%s, 120): wrong number of arguments: 1, was expecting 5" % MANUAL,
            "js_register_spine_initSkeletonData: Invalid textures!",
            "js_register_spine_initSkeletonData: Invalid scale!",
            "js_register_spine_initSkeletonRenderer: Converting SpineRenderer failed!",
            "js_orvel_spine_SkeletonRenderer_initWithSkeleton : Error processing arguments",
            "js_orvel_spine_SkeletonAnimation_setTrackStartListener : Error processing arguments",
            "[ERROR] Failed to invoke js_register_spine_initSkeletonData, location: %s:90001" % MANUAL,
            "[ERROR] (%s, 9001): wrong number of arguments: 1\n" % AUTO,
            "[ERROR] (%s, 9001): wrong number of arguments: 3\n" % AUTO,
            "js_orvel_spine_SkeletonRenderer_getTimeScale : Invalid Native Object",
            "js_orvel_spine_Bone_getX : Invalid Native Object",
            "js_orvel_spine_Color_get_r : Invalid Native Object",
            "js_orvel_spine_SkeletonCacheMgr_removeSkeletonCache : Invalid Native Object",
            "wrong number of arguments: 1, was expecting 2",
            "js_orvel_spine_SkeletonCacheAnimation_getTimeScale : Invalid Native Object",
        ]
        text += "\n"
        for line in expected:
            self.assertIn(line, text)
        # Two forms take two arguments: a count that fits none names no expected count.
        self.assertRegex(text, r"\(%s, \d+\): wrong number of arguments: 1\n" % AUTO)
        self.assertRegex(text, r"Failed to invoke js_orvel_spine_Skeleton_getAttachment, location: %s:" % AUTO)


if __name__ == "__main__":
    unittest.main()

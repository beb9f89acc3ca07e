"""A game script fills node memory with a tree of 20,001 nodes over six units, calls the
render flow every frame and reads the world matrices back from its own typed arrays:
they equal a plain JavaScript computation of translate, rotate, scale and skew, also
after nodes move, a node changes parent and a group changes opacity (whose change
flags reach exactly that group's subtree). Then the script replaces a unit's arrays
(the old ones are collected), removes a unit while its proxies live, makes a few bad
calls (each logs its line and the game goes on) and restarts the engine with the tree
alive; the second launch checks a small tree and closes."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

MAIN_JS = r"""
var LOCAL = 0x4, WORLD = 0x8, OPACITY = 0x20, RENDER = 0x80, WORLD_CHANGED = 0x40000000, OPACITY_CHANGED = 0x80000000;
var launch = sys.localStorage.getItem('renderflow-launch') || '1';
function log(text) { console.log('renderflow: ' + text); }

// Seeded random numbers (mulberry32), so a failing run can be replayed.
var seed = 20261214;
function random() {
    seed = (seed + 0x6D2B79F5) | 0;
    var t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
function between(lo, hi) { return lo + (hi - lo) * random(); }

// --- node memory, as the engine's script side lays it out ---
var pool = new renderer.NodeMemPool();
var units = [];
function makeArrays(slots) {
    var a = {
        slots: slots, header: new Uint16Array(4), signs: new Uint16Array(slots * 2),
        dirty: new Uint32Array(slots), trs: new Float32Array(slots * 10), local: new Float32Array(slots * 16),
        world: new Float32Array(slots * 16), parent: new Int32Array(slots * 2), zOrder: new Int32Array(slots),
        mask: new Int32Array(slots), opacity: new Uint8Array(slots), is3D: new Uint8Array(slots),
        node: new Uint32Array(slots * 2), skew: new Float32Array(slots * 2)
    };
    a.header[1] = 1;
    return a;
}
function attach(id) {
    var a = units[id];
    pool.updateCommonData(id, a.header, a.signs);
    pool.updateNodeData(id, a.dirty, a.trs, a.local, a.world, a.parent, a.zOrder, a.mask, a.opacity, a.is3D,
                        a.node, a.skew);
}

var nodes = [];
function unitOf(n) { return units[nodes[n].unit]; }
function setParent(n, parent) {
    var node = nodes[n], a = unitOf(n);
    node.parent = parent;
    a.parent[node.slot * 2] = parent < 0 ? -1 : nodes[parent].unit;
    a.parent[node.slot * 2 + 1] = parent < 0 ? -1 : nodes[parent].slot;
    a.dirty[node.slot] |= WORLD | OPACITY;
    node.proxy.notifyUpdateParent();
}
function setTransform(n, is3D) {
    var a = unitOf(n), s = nodes[n].slot, t = a.trs;
    t[s * 10] = between(-100, 100); t[s * 10 + 1] = between(-100, 100); t[s * 10 + 2] = between(-100, 100);
    var ax = 0, ay = 0, az = 1;
    if (is3D) {
        ax = between(-1, 1); ay = between(-1, 1); az = between(-1, 1);
        var len = Math.sqrt(ax * ax + ay * ay + az * az) || 1;
        ax /= len; ay /= len; az /= len;
    }
    var half = between(-3, 3) / 2, sin = Math.sin(half);
    t[s * 10 + 3] = ax * sin; t[s * 10 + 4] = ay * sin; t[s * 10 + 5] = az * sin; t[s * 10 + 6] = Math.cos(half);
    t[s * 10 + 7] = between(0.5, 2); t[s * 10 + 8] = between(0.5, 2); t[s * 10 + 9] = between(0.5, 2);
    a.dirty[s] |= LOCAL;
}
function addNode(parent, options) {
    var n = nodes.length, unit = n % units.length, slot = Math.floor(n / units.length), a = units[unit];
    nodes.push({unit: unit, slot: slot, parent: -1, proxy: new renderer.NodeProxy(unit, slot, 'n' + n, 'node ' + n)});
    a.signs[slot * 2 + 1] = 1;
    a.is3D[slot] = options.is3D ? 1 : 0;
    a.opacity[slot] = options.opacity;
    a.skew[slot * 2] = options.skewX || 0;
    a.skew[slot * 2 + 1] = options.skewY || 0;
    a.dirty[slot] |= RENDER;
    setTransform(n, options.is3D);
    setParent(n, parent);
    return n;
}

// --- the reference: plain 4x4 matrices in doubles, column-major ---
function multiply(a, b) {
    var o = new Array(16);
    for (var c = 0; c < 4; c++)
        for (var r = 0; r < 4; r++)
            o[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] + a[12 + r] * b[c * 4 + 3];
    return o;
}
function referenceLocal(n) {
    var a = unitOf(n), s = nodes[n].slot, t = a.trs, d3 = a.is3D[s] !== 0;
    var x = t[s * 10 + 3], y = t[s * 10 + 4], z = t[s * 10 + 5], w = t[s * 10 + 6];
    var T = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[s * 10], t[s * 10 + 1], d3 ? t[s * 10 + 2] : 0, 1];
    var R = [1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
             2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
             2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
             0, 0, 0, 1];
    var S = [t[s * 10 + 7], 0, 0, 0, 0, t[s * 10 + 8], 0, 0, 0, 0, d3 ? t[s * 10 + 9] : 1, 0, 0, 0, 0, 1];
    var K = [1, Math.tan(a.skew[s * 2 + 1] * Math.PI / 180), 0, 0, Math.tan(a.skew[s * 2] * Math.PI / 180), 1, 0, 0,
             0, 0, 1, 0, 0, 0, 0, 1];
    return multiply(multiply(multiply(T, R), S), K);
}
function check(what) {
    var worlds = new Array(nodes.length), wrong = 0, worst = 0, checked = 0;
    function worldOf(n) {
        if (worlds[n]) return worlds[n];
        var chain = [];
        for (var m = n; m >= 0 && !worlds[m]; m = nodes[m].parent) chain.push(m);
        for (var i = chain.length - 1; i >= 0; i--) {
            var k = chain[i], p = nodes[k].parent;
            worlds[k] = p < 0 ? referenceLocal(k) : multiply(worlds[p], referenceLocal(k));
        }
        return worlds[n];
    }
    for (var n = 0; n < nodes.length; n++) {
        if (nodes[n].gone) continue;
        var expected = worldOf(n), actual = unitOf(n).world, base = nodes[n].slot * 16, bad = false;
        for (var i = 0; i < 16; i++) {
            var error = Math.abs(expected[i] - actual[base + i]) / Math.max(1, Math.abs(expected[i]));
            if (error > worst) worst = error;
            if (!(error <= 1e-4)) bad = true;
        }
        if (bad) wrong++;
        checked++;
    }
    log(what + ': ' + checked + ' nodes, ' + wrong + ' wrong' + (wrong ? ' (worst ' + worst + ')' : ''));
}

var flow = new renderer.RenderFlow(gfx.Device.getInstance(), null, null);
var faded = -1, movedLeaf = -1;
// The first group from index on that is not under the skewed container.
function plainGroup(index) {
    while (nodes[index].parent === 1) index++;
    return index;
}
var frame = 0, collected = false, collectWait = 0, root;
var registry = new FinalizationRegistry(function (what) { collected = true; log(what + ' collected'); });

function buildBigTree() {
    for (var u = 0; u < 6; u++) { units.push(makeArrays(3400)); attach(u); }
    root = addNode(-1, {opacity: 255});
    for (var i = 0; i < 40; i++) addNode(root, {opacity: 255});
    // Container 1 is drawn with the visit traversal, which applies skew.
    nodes[1].proxy.switchTraverseToVisit();
    for (var g = 0; g < 600; g++) {
        var c = 1 + Math.floor(random() * 40), skewed = c === 1;
        addNode(c, {opacity: skewed ? 200 : 1 + Math.floor(random() * 255), skewX: skewed ? between(-40, 40) : 0,
                    skewY: skewed ? between(-40, 40) : 0});
    }
    while (nodes.length < 20001) {
        var group = 41 + Math.floor(random() * 600), visited = nodes[group].parent === 1, is3D = !visited && random() < 0.1;
        addNode(group, {opacity: visited ? 128 + Math.floor(random() * 128) : 1 + Math.floor(random() * 255),
                        is3D: is3D, skewX: visited ? between(-30, 30) : 0});
    }
    log('built ' + nodes.length + ' nodes over ' + units.length + ' units');
}

function badCalls() {
    var a = units[0];
    pool.updateNodeData(0, a.dirty, a.trs, a.local, a.world, a.parent, a.zOrder, a.mask, a.opacity, a.is3D, a.node);
    flow.render(nodes[root].proxy, NaN);
    flow.render(nodes[root].proxy);
    flow.render.call({}, nodes[root].proxy, 0.016);
    pool.updateCommonData(0, a.header, [1, 2, 3]);
    var stray = new renderer.NodeProxy(99, 0, 'stray', 'stray');
    log('stray proxy valid: ' + stray.isValid() + ', local matrix ' + stray.getLocalMatrix().join(','));
}

function firstLaunch() {
    frame++;
    if (frame === 1) {
        buildBigTree();
        badCalls();
    }
    if (frame === 3) {
        for (var i = 0; i < 300; i++) {
            var n = 1 + Math.floor(random() * (nodes.length - 1));
            setTransform(n, unitOf(n).is3D[nodes[n].slot] !== 0);
        }
        // A leaf moves to another group and a group fades, both away from the skewed container.
        faded = plainGroup(41);
        var target = plainGroup(faded + 1);
        for (movedLeaf = nodes.length - 1; nodes[nodes[movedLeaf].parent].parent === 1 ||
             nodes[movedLeaf].parent === target || nodes[movedLeaf].parent === faded; movedLeaf--) {}
        setParent(movedLeaf, target);
        var a = unitOf(faded);
        a.opacity[nodes[faded].slot] = 31;
        a.dirty[nodes[faded].slot] |= OPACITY;
    }
    if (frame === 5) growUnit5();
    // Collected once nothing refers to it, not even a register of the function that replaced it.
    if (frame > 5 && !collected && frame % 30 === 6) jsb.garbageCollect();
    flow.render(nodes[root].proxy, 0.016);
    if (frame === 2) check('first frame');
    if (frame === 3) {
        check('after moves');
        var inside = 0, outside = 0;
        for (var n = 641; n < nodes.length; n++) {
            if (n === movedLeaf) continue;  // its own opacity was recomputed
            var changed = (unitOf(n).dirty[nodes[n].slot] & OPACITY_CHANGED) !== 0;
            if (nodes[n].parent === faded) inside += changed ? 1 : 0; else outside += changed ? 1 : 0;
        }
        log('opacity change reached ' + inside + ' children of the faded group and ' + outside + ' other leaves');
    }
    if (frame === 5) check('after the unit grew');
    if (frame > 5 && !collected && ++collectWait === 300) log('old world array not collected');
    if (frame > 5 && (collected || collectWait >= 300) && !removed) removeUnit();
    if (removed && ++framesAfterRemoval === 10) {
        log('rendered ' + framesAfterRemoval + ' frames after removing a unit');
        sys.localStorage.setItem('renderflow-launch', '2');
        __restartVM();
    }
}

// Unit 5 grows into new arrays with the same contents; the old ones are let go.
function growUnit5() {
    var old = units[5], grown = makeArrays(4000);
    for (var key in old) if (old[key].set) grown[key].set(old[key]);
    registry.register(old.world, 'old world array');
    units[5] = grown;
    attach(5);
    // Nodes of the grown unit move: the proxies write and read the new arrays.
    for (var m = 5; m < nodes.length; m += 6 * 50) setTransform(m, unitOf(m).is3D[nodes[m].slot] !== 0);
}

var removed = false, framesAfterRemoval = 0;
function removeUnit() {
    removed = true;
    // A few leaves are destroyed by script; unit 3 goes while its proxies still live.
    for (var n = nodes.length - 60; n < nodes.length; n++) {
        if (nodes[n].unit === 4) { nodes[n].proxy.destroyImmediately(); nodes[n].gone = true; }
    }
    pool.removeNodeData(3);
    pool.removeCommonData(3);
    var lost = 0;
    for (var m = 0; m < nodes.length; m++) if (nodes[m].unit === 3 && !nodes[m].proxy.isValid()) lost++;
    log('removed unit 3: ' + lost + ' proxies without node memory');
}

function secondLaunch() {
    frame++;
    if (frame === 1) {
        for (var u = 0; u < 2; u++) { units.push(makeArrays(16)); attach(u); }
        root = addNode(-1, {opacity: 255});
        for (var i = 0; i < 20; i++) addNode(Math.floor(random() * nodes.length), {opacity: 200, skewX: 0});
    }
    flow.render(nodes[root].proxy, 0.016);
    if (frame === 3) {
        check('second launch');
        sys.localStorage.removeItem('renderflow-launch');
        close();
    }
}

function gameTick() {
    if (launch === '1') firstLaunch(); else secondLaunch();
}
"""

CHECK = re.compile(r"^renderflow: (.*): (\d+) nodes, (\d+) wrong")


class RenderFlowTest(unittest.TestCase):
    def test_script_tree_matches_reference(self):
        proc = x11.start_game(self, MAIN_JS)
        proc.wait_for_line(lambda l: l.endswith("renderflow: second launch: 21 nodes, 0 wrong")
                           or "wrong (worst" in l, timeout=240)
        self.assertEqual(proc.wait(), 0)
        lines = proc.lines
        js = x11.js_output(lines)

        checks = [CHECK.match(line).groups() for line in js if CHECK.match(line)]
        self.assertEqual(checks, [("first frame", "20001", "0"), ("after moves", "20001", "0"),
                                  ("after the unit grew", "20001", "0"), ("second launch", "21", "0")])
        self.assertIn("renderflow: built 20001 nodes over 6 units", js)
        # The faded group's children all carry the change; no other leaf does.
        reach = [line for line in js if line.startswith("renderflow: opacity change reached")]
        self.assertEqual(len(reach), 1)
        inside, outside = map(int, re.findall(r"\d+", reach[0]))
        self.assertGreater(inside, 0)
        self.assertEqual(outside, 0)
        self.assertIn("renderflow: old world array collected", js)
        removed = [line for line in js if line.startswith("renderflow: removed unit 3:")]
        self.assertEqual(len(removed), 1)
        self.assertGreater(int(re.findall(r"\d+", removed[0])[1]), 3000)
        self.assertIn("renderflow: rendered 10 frames after removing a unit", js)

        # Bad calls log their lines and change nothing.
        self.assertIn("[ERROR] (scripting/js-bindings/auto/jsb_renderer_auto, 1905): "
                      "wrong number of arguments: 11, was expecting 12", "\n".join(lines))
        for name in ("js_renderer_RenderFlow_render : Error processing arguments",
                     "js_renderer_RenderFlow_render : Invalid Native Object",
                     "js_renderer_MemPool_updateCommonData : Error processing arguments"):
            self.assertTrue(any(name in line for line in lines), name)
        self.assertTrue(any("wrong number of arguments: 1, was expecting 3" in line for line in lines))
        self.assertTrue(any("Node proxy for unit 99 slot 0 has no node memory" in line for line in lines))
        self.assertIn("renderflow: stray proxy valid: false, local matrix 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1", js)


if __name__ == "__main__":
    unittest.main()

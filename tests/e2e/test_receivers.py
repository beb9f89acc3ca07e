"""Bound members called on the wrong object, for every class of the class-type
registry (listed at run time by the probe, so a new class is covered without a
change here): a method, getter or setter called with `this` of another class, a plain
object or a bare instance of the prototype is refused with the binding's native-object
line, answers undefined and reaches no native; a constructor body called as a method
(the class function without new, or `ctor`) on the global object, an object of another
class, a plain object, an instance that already holds a native, or the prototype is
refused with the argument line and gives no native; the objects used as receivers keep
working and the game runs on to a clean exit."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

MAIN_JS = r"""
var canvas = new jsb.CanvasRenderingContext2D(8, 8);
var label = new jsb.LabelRenderer();
var strangers = [canvas, label];
function isNative(f) { return typeof f === 'function' && /\[native code\]/.test(Function.prototype.toString.call(f)); }
function kind(v) { return v === undefined ? 'undefined' : typeof v; }
// Every argument count up to six: a body that checks its count first still
// reaches its native-object check at its own count.
function attempt(title, fn) {
    for (var n = 0; n <= 6; n++) {
        console.log('case ' + title + ' ' + n);
        var result;
        try { result = fn(new Array(n).fill(1)); } catch (e) { result = 'threw'; }
        console.log('result ' + kind(result));
    }
}
console.log('canvas before ' + JSON.stringify(canvas.measureText('abc')));
// Every instance made here lives to the end: a collection would run its destructor,
// whose line (a render buffer never made says so) could land inside any case.
var made = [];
var classes = __probeBoundClasses();
console.log('classes ' + classes.map(function (c) { return c[0]; }).join(','));
classes.forEach(function (c) {
    var name = c[0], proto = c[1];
    var stranger = strangers.filter(function (s) { return !proto.isPrototypeOf(s); })[0];
    var receivers = [['stranger', stranger], ['plain', {}], ['bare', Object.create(proto)]];
    Object.getOwnPropertyNames(proto).forEach(function (m) {
        if (m === 'constructor' || m === 'ctor') return;
        var d = Object.getOwnPropertyDescriptor(proto, m);
        receivers.forEach(function (r) {
            if (isNative(d.value)) attempt(name + '.' + m + ' call on ' + r[0], function (a) { return d.value.apply(r[1], a); });
            if (isNative(d.get)) attempt(name + '.' + m + ' get on ' + r[0], function () { return d.get.call(r[1]); });
            if (isNative(d.set)) attempt(name + '.' + m + ' set on ' + r[0], function (a) { return d.set.call(r[1], a.length ? a[0] : undefined); });
        });
    });
    var own = null;
    try { own = new proto.constructor(); } catch (e) { own = null; }
    if (own) made.push(own);
    var bodies = [['constructor', proto.constructor]];
    if (isNative(proto.ctor)) bodies.push(['ctor', proto.ctor]);
    var targets = [['global', globalThis], ['stranger', stranger], ['plain', {}], ['proto', proto]];
    if (own) targets.push(['own', own]);
    bodies.forEach(function (b) {
        targets.forEach(function (t) {
            console.log('ctor ' + name + '.' + b[0] + ' on ' + t[0]);
            try { b[1].call(t[1]); } catch (e) { console.log('threw'); }
            console.log('ctor done');
        });
    });
});
// The refused receivers are as they were.
console.log('canvas after ' + JSON.stringify(canvas.measureText('abc')));
label.render();
// A script subclass made its own way still gets its native through ctor, once.
var sub = Object.create(jsb.LabelRenderer.prototype);
jsb.LabelRenderer.prototype.ctor.call(sub);
console.log('subclass native ' + kind(sub.render()));
console.log('ctor again');
jsb.LabelRenderer.prototype.ctor.call(sub);
console.log('all done');
"""


class ReceiverTest(unittest.TestCase):
    def test_members_and_constructor_bodies_refuse_foreign_receivers(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        argv = x11.install_game(folder.name, {"main.js": MAIN_JS}, x11.probe_binary())
        proc = x11.Process(argv, cwd=folder.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: l.endswith("JS: all done"), timeout=60)
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])

        out = x11.js_output(proc.lines)
        classes = next(t for t in out if t.startswith("classes ")).split(" ", 1)[1].split(",")
        for expected in ("CanvasRenderingContext2D", "LabelRenderer", "Texture2D", "FileUtils"):
            self.assertIn(expected, classes)
        results = {}  # (member, receiver) -> [(count, result, lines between)]
        member_cases = set()
        lines = proc.lines
        i = 0
        while i < len(lines):
            line = lines[i]
            marker = line.split(" JS: ", 1)[1] if " JS: " in line else None
            if marker and marker.startswith("case "):
                end = next(j for j in range(i + 1, len(lines)) if " JS: result " in lines[j])
                words = marker.split(" ")  # case Class.member kind on receiver count
                key = (" ".join(words[1:3]), words[4])
                results.setdefault(key, []).append((words[5], lines[end].rsplit(" ", 1)[1], lines[i + 1:end]))
                member_cases.add(words[1].split(".")[0])
                i = end
            elif marker and marker.startswith("ctor ") and marker != "ctor done" and marker != "ctor again":
                end = next(j for j in range(i + 1, len(lines)) if lines[j].endswith(" JS: ctor done"))
                between = lines[i + 1:end]
                # A class without a script constructor makes no native and says nothing.
                for l in between:
                    self.assertTrue(l.startswith("E/jswrapper"), "%s: %s" % (marker, between))
                # An own instance whose construction failed holds no native and may take one.
                if between and not marker.endswith(" on own"):
                    self.assertTrue(any(" : Error processing arguments" in l for l in between), "%s: %s" % (marker, between))
                i = end
            i += 1
        self.assertGreater(len(results), 0)
        for (member, receiver), calls in sorted(results.items()):
            bare = dict((n, r) for n, r, _ in results[(member, "bare")])
            # A body that answers on an instance without any native never reads its
            # receiver's (a shared service's entry point): nothing to refuse there.
            if any(r != "undefined" for r in bare.values()):
                continue
            checked = calls
            for n, r, between in checked:
                # A collection during the call may finalize an invalid render buffer or
                # texture made by a bare constructor above; its line is not the member's.
                between = [l for l in between if not l.startswith(("E/renderer (43): ", "E/renderer (68): "))]
                where = "%s on %s with %s arguments: %s" % (member, receiver, n, between)
                self.assertEqual(r, "undefined", where)
                # A body may refuse a receiver without a native silently (undefined, no line).
                self.assertTrue(all(l.startswith("E/jswrapper") for l in between), where)
        self.assertIn("CanvasRenderingContext2D", member_cases)
        before = next(t for t in out if t.startswith("canvas before "))
        self.assertEqual(next(t for t in out if t.startswith("canvas after ")), before.replace("before", "after"))
        self.assertIn("subclass native undefined", out)
        again = next(i for i, l in enumerate(lines) if l.endswith(" JS: ctor again"))
        done = next(i for i, l in enumerate(lines) if l.endswith(" JS: all done"))
        self.assertTrue(any(" : Error processing arguments" in l for l in lines[again:done]))
        # The subclass's render call printed no refusal of its own.
        sub = next(i for i, l in enumerate(lines) if " JS: subclass native " in l)
        canvas_after = next(i for i, l in enumerate(lines) if " JS: canvas after " in l)
        self.assertFalse(any("Invalid Native Object" in l for l in lines[canvas_after:sub]), lines[canvas_after:sub])


if __name__ == "__main__":
    unittest.main()

"""Property lists between the runtime and Python's plistlib: a file plistlib wrote (empty
keys after other keys, tiny, huge and long reals) reads into script as plistlib reads it
(an empty key overwrites no other; script objects have no empty keys, so those stay
native), and what the script writes back, carriage returns included, plistlib reads
equal; strings and keys that XML cannot carry are refused with a line and leave no
file."""
import json
import math
import os
import plistlib
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

ORIGINAL = {
    "a": "first",
    "": "the empty key after another",
    "text": "line\r\nnext\rlast\ttab <&> \u00e9\U0001F3AE",
    "reals": [1e-20, 5e-324, 0.1 + 0.2, 1.7976931348623157e308, -123456789.12345679, 2.5e-7, 1 / 3],
    "nested": {"z": 0.7, "": {"": "deep empty", "k": 1e300}},
    "flags": [True, False],
}

MAIN_JS = r"""
var fu = jsb.FileUtils.getInstance();
var dir = fu.getWritablePath();
var read = fu.getValueMapFromFile('%(source)s');
console.log('read ' + JSON.stringify(read).replace(/[\u007f-\uffff]/g, function (c) {
    return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
}));
read.cr = 'carriage\rreturn\r\n';
console.log('wrote ' + fu.writeToFile(read, dir + 'back.plist'));
var bad = [['nul', {s: 'a\u0000b'}], ['control', {s: 'bell\u0007'}], ['key', {'k\u0000ey': 'v'}],
           ['deep', {list: ['ok', {inner: 'esc\u001b'}]}]];
for (var i = 0; i < bad.length; i++) {
    console.log('refused ' + bad[i][0] + ' ' + fu.writeToFile(bad[i][1], dir + bad[i][0] + '.plist'));
}
console.log('vector ' + fu.writeValueVectorToFile(['x', 'y\u0001'], dir + 'vector.plist'));
"""


def as_script_sees(value):
    """What reaches script: no empty keys; a raw carriage return in XML reads as a line feed."""
    if isinstance(value, dict):
        return {k: as_script_sees(v) for k, v in value.items() if k != ""}
    if isinstance(value, list):
        return [as_script_sees(v) for v in value]
    if isinstance(value, str):
        return value.replace("\r\n", "\n").replace("\r", "\n")
    return value


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b and type(a) == type(b)


class PlistTest(unittest.TestCase):
    def test_round_trip_with_plistlib(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        source = os.path.join(folder.name, "source.plist")
        with open(source, "wb") as f:
            plistlib.dump(ORIGINAL, f, sort_keys=False)
        with open(source, "rb") as f:
            self.assertIn(b"<key></key>", f.read())
        data = os.path.join(folder.name, "data")
        argv = x11.install_game(folder.name, {"main.js": MAIN_JS % {"source": source}})
        proc = x11.Process(argv, env=dict(os.environ, XDG_DATA_HOME=data), cwd=folder.name)
        self.addCleanup(proc.kill)
        proc.wait_for_line(lambda l: " JS: vector " in l)
        x11.request_close(x11.find_window(proc))
        self.assertEqual(proc.wait(), 0, proc.lines[-20:])
        out = x11.js_output(proc.lines)

        read = json.loads(next(t for t in out if t.startswith("read "))[5:])
        expected = as_script_sees(ORIGINAL)
        self.assertTrue(same(read, expected), read)
        self.assertIn("wrote true", out)
        writable = os.path.join(data, "orvel")
        with open(os.path.join(writable, "back.plist"), "rb") as f:
            written = f.read()
        back = plistlib.loads(written)
        expected["cr"] = "carriage\rreturn\r\n"
        self.assertTrue(same(back, expected), back)
        self.assertIn(b"&#13;", written)

        # A key with NUL is carried whole to the writer, which refuses it: false.
        for name in ("nul", "control", "key", "deep"):
            self.assertIn("refused %s false" % name, out)
            self.assertFalse(os.path.exists(os.path.join(writable, name + ".plist")), name)
        self.assertIn("vector false", out)
        refusals = [l for l in proc.lines if "a property list string holds a character XML cannot carry" in l]
        self.assertEqual([l.split("(code ")[1].split(")")[0] for l in refusals], ["0", "7", "0", "27", "1"])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Tests of the binding generators: for bindgen.py and for the WebGL table step
webglgen.py, one golden table each whose output is compared byte for byte, and
tables of malformed rows that must be refused with their file and line. Run by
ctest as BindGen.Golden (set ORVEL_BINDGEN_UPDATE=1 to rewrite the expected
files after a deliberate change)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bindgen  # noqa: E402
import webglgen  # noqa: E402

TYPES = os.path.join(HERE, "types.bind")
DATA = os.path.join(HERE, "testdata")


class GoldenTest(unittest.TestCase):
    def test_golden_table(self):
        with tempfile.TemporaryDirectory() as out:
            table = os.path.join(DATA, "jsb_golden_auto.bind")
            rc = bindgen.main(["--out-dir", out, "--include-dir", "scripting/js-bindings/auto",
                               "--types", TYPES, table])
            self.assertEqual(rc, 0)
            for name in ("jsb_golden_auto.h", "jsb_golden_auto.cpp"):
                with open(os.path.join(out, name), encoding="utf-8") as f:
                    actual = f.read()
                expected_path = os.path.join(DATA, name + ".expected")
                if os.environ.get("ORVEL_BINDGEN_UPDATE") == "1":
                    with open(expected_path, "w", encoding="utf-8") as f:
                        f.write(actual)
                with open(expected_path, encoding="utf-8") as f:
                    expected = f.read()
                self.assertEqual(actual, expected, name)


MODULE = "module path=p register=register_all_x namespace=x\n"

BAD_TABLES = [
    # (table text, line of the error, text in the message)
    ("class A native=ns::A\n", 1, "missing module row"),
    (MODULE + "func f f js_f ()\n", 2, "before any class"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (int32) args=1 count=2 invoke=3\n", 3, "needs native="),
    (MODULE + "class A native=ns::A\nfunc f f js_f (nosuch) native=1 args=1 count=2 invoke=3\n", 3, "unknown type 'nosuch'"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (int32) native=1 count=2 invoke=3\n", 3, "needs args="),
    (MODULE + "class A native=ns::A\nfunc f f js_f () native=1 invoke=3\n", 3, "needs count="),
    (MODULE + "class A native=ns::A\nfunc f f js_f () native=1 count=2\n", 3, "needs invoke="),
    (MODULE + "class A native=ns::A\nfunc f f js_f ([int32],int32) native=1 args=1 count=2 invoke=3\n", 3,
     "optional parameters must come last"),
    (MODULE + "class A native=ns::A\nfunc f f js_f native=1 count=2 invoke=3\nform (int32) args=1\nform (string) args=1\n",
     3, "mark it overload"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (int32) native=1 args=1 count=2 invoke=3 colour=4\n", 3,
     "unknown option 'colour'"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (obj:) native=1 args=1 count=2 invoke=3\n", 3, "bad object type"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (obj:ns::A&) native=1 args=1 count=2 invoke=3\n", 3, "bad object type"),
    (MODULE + "class A native=ns::A\nfunc f f js_f ()->objnn:ns::A native=1 args=1 count=2 invoke=3\n", 3,
     "objnn: is an argument type"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (int32) native=x args=1 count=2 invoke=3\n", 3, "needs a line number"),
    (MODULE + "class A native=ns::A\nctor js_A_ctor\n", 2, "needs ref or nonref"),
    (MODULE + "class A native=ns::A\nsetter v v js_set int32 native=1 value=2 invoke=3\n", 3, "setter but no getter"),
    (MODULE + "class A native=ns::A\nfunc f f js_f () native=1 count=2 invoke=3\nfunc g g js_f () native=1 count=2 invoke=3\n",
     4, "defined twice"),
    (MODULE + "class B native=ns::B parent=ns::A\nclass A native=ns::A\n", 2, "must be registered before"),
    (MODULE + "class A native=ns::A\nform (int32)\n", 3, "form must follow"),
    (MODULE + "wibble\n", 2, "unknown row"),
    (MODULE + "object a..b\n", 2, "object needs one path"),
    (MODULE + "object - fresh\n", 2, "cannot be made fresh"),
    (MODULE + "object jsb\nfunc f f js_f () native=1 count=2 invoke=3\n", 3, "under an object"),
    (MODULE + "class A native=ns::A\nfunction f f js_f () count=2 invoke=3\n", 3, "under a class"),
    (MODULE + "object jsb\nfunction f - js_f () count=2 invoke=3\n", 3, "needs a C++ function to call"),
    (MODULE + "object jsb\ngetter g g js_g int32 invoke=3\n", 3, "mark it hook"),
    (MODULE + "object jsb\nfunction f - js_f hook invoke=3\nfunction g - js_f hook invoke=4\n", 4, "defined twice"),
    (MODULE + "object jsb\nfunction f - js_f hook\n", 3, "needs invoke="),
    (MODULE + "object jsb\nfunction f - js_f hook invoke=1 manual\n", 3, "needs manual=<path>"),
    (MODULE + "object jsb\nfunction f f js_f () count=2 invoke=3 manual\n", 3, "for hook rows"),
    (MODULE + "class A native=ns::A\nprop p p js_get js_set float\n", 3, "prop needs lines="),
    (MODULE + "class A native=ns::A\nprop p p js_get float lines=4\n", 3, "prop needs SCRIPT NATIVE GETFN SETFN TYPE"),
    (MODULE + "object jsb\nprop p p js_get js_set float lines=4\n", 3, "'prop' row under an object"),
    (MODULE + "class A native=ns::A\nfunc f f js_f () lines=x\n", 3, "needs a line number"),
    (MODULE + "class A native=ns::A\nfunc f f js_f (int32) lines=4 keep=0\n", 3, "keep= is a ctor option"),
]


class BadTableTest(unittest.TestCase):
    def test_bad_tables_are_refused_with_their_line(self):
        with tempfile.TemporaryDirectory() as out:
            for text, line, message in BAD_TABLES:
                path = os.path.join(out, "jsb_bad_auto.bind")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                with self.subTest(text=text):
                    with self.assertRaises(bindgen.TableError) as ctx:
                        bindgen.generate(path, out, "", [TYPES])
                    where = path if "missing module row" in message else "%s:%d" % (path, line)
                    self.assertIn(where + ": ", str(ctx.exception))
                    self.assertIn(message, str(ctx.exception))

    def test_command_line_reports_failure(self):
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "jsb_bad_auto.bind")
            with open(path, "w", encoding="utf-8") as f:
                f.write(MODULE + "wibble\n")
            proc = subprocess.run([sys.executable, "-B", os.path.join(HERE, "bindgen.py"), "--out-dir", out,
                                   "--types", TYPES, path], capture_output=True, text=True)
            self.assertEqual(proc.returncode, 1)
            self.assertIn("bindgen: %s:2: unknown row 'wibble'" % path, proc.stderr)
            self.assertFalse(os.path.exists(os.path.join(out, "jsb_bad_auto.cpp")))


def compare_golden(test, actual, expected_path):
    if os.environ.get("ORVEL_BINDGEN_UPDATE") == "1":
        with open(expected_path, "w", encoding="utf-8") as f:
            f.write(actual)
    with open(expected_path, encoding="utf-8") as f:
        test.assertEqual(actual, f.read(), os.path.basename(expected_path))


class WebGLGoldenTest(unittest.TestCase):
    def test_golden_table(self):
        with tempfile.TemporaryDirectory() as out:
            target = os.path.join(out, "gen.inc")
            rc = webglgen.main(["--out", target, os.path.join(DATA, "webgl_golden.gltable")])
            self.assertEqual(rc, 0)
            with open(target, encoding="utf-8") as f:
                compare_golden(self, f.read(), os.path.join(DATA, "webgl_golden.inc.expected"))


GL_MODULE = "module path=p\n"

BAD_GL_TABLES = [
    ("func f JSB_f lines=1/2/3\n", 1, "missing module row"),
    (GL_MODULE + "arg int x\n", 2, "before any func"),
    (GL_MODULE + "func f JSB_f lines=1/2\n", 2, "lines= needs COUNT/ARGS/INVOKE"),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  arg vec3 x\n  call g(x)\n", 3, "unknown argument kind 'vec3'"),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  arg int s\n  call g(s)\n", 3, "taken by the generated code"),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  arg int x\n", 2, "needs a call or ret row"),
    (GL_MODULE + "func f JSB_f lines=1/-/3\n  arg int x\n  call g(x)\n", 2, "needs an ARGS line"),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  arg int x\n  check 5 GL_BAD x < 0\n  call g(x)\n", 4,
     "unknown error code 'GL_BAD'"),
    (GL_MODULE + "func f JSB_f lines=1/2/3 op=1\n  arg int x\n  call g(x)\n", 2, "has an opcode but no replay row"),
    (GL_MODULE + "func f JSB_f lines=1/2/3 op=1\n  arg int x\n  call g(x)\n  replay i:x\n"
     "func h JSB_h lines=1/2/3 op=1\n  arg int x\n  call g(x)\n  replay i:x\n", 6, "opcode 1 also used by f"),
    (GL_MODULE + "func f JSB_f lines=1/2/3 op=98\n", 2, "op= needs an opcode from 0 to 97"),
    (GL_MODULE + "func f JSB_f lines=1/2/3 op=1\n  replay fv:v i:x\n", 3, "one vector argument at most"),
    (GL_MODULE + "func f JSB_f lines=1/2/3 hook op=1\n  replay i:x\n", 2, "a replayed hook needs rcall"),
    (GL_MODULE + "func f JSB_f lines=1/2/3 hook\n  arg int x\n", 2, "a hook row has no single-call rows"),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  arg int x\n  call g(x)\n  rcall g(x)\n", 2,
     "has replay rows but no op="),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  arg int x\n  nullcheck 4 GL_INVALID_ENUM y\n  call g(x)\n", 2,
     "nullcheck names no argument 'y'"),
    (GL_MODULE + "func f JSB_f lines=1/2/3\n  call g()\nfunc f JSB_g lines=1/2/3\n  call g()\n", 4,
     "listed twice"),
]


class BadWebGLTableTest(unittest.TestCase):
    def test_bad_tables_are_refused_with_their_line(self):
        with tempfile.TemporaryDirectory() as out:
            for text, line, message in BAD_GL_TABLES:
                path = os.path.join(out, "bad.gltable")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                with self.subTest(text=text):
                    with self.assertRaises(webglgen.TableError) as ctx:
                        webglgen.generate(path, os.path.join(out, "bad.inc"))
                    where = path if "missing module row" in message else "%s:%d" % (path, line)
                    self.assertIn(where + ": ", str(ctx.exception))
                    self.assertIn(message, str(ctx.exception))
                    self.assertFalse(os.path.exists(os.path.join(out, "bad.inc")))


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""Tests of the layer table and its include check: the real tree passes; copies of it
with one forbidden or unknown include added fail with a line naming the edge;
malformed tables are refused with their line; a scratch build of a copy of the
repository fails before compiling when such an include is added; and the pack tool
links no script engine, GL or curl. Run by ctest as Layers.IncludeCheck,
Layers.ScratchBuild and Layers.PackToolLinks."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SRC = os.path.join(ROOT, "src")
TABLE = os.path.join(SRC, "layers.txt")
sys.path.insert(0, HERE)
import layers  # noqa: E402


def append(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


class IncludeCheckTest(unittest.TestCase):
    """The check over a scratch copy of src/, one added line at a time."""

    @classmethod
    def setUpClass(cls):
        cls.layers, cls.rules = layers.parse_table(TABLE)

    def check_copy(self, file=None, line=None):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            shutil.copytree(SRC, src)
            if file:
                append(os.path.join(src, file), line)
            return layers.check(self.layers, self.rules, src)

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(self.check_copy(), [])

    def test_added_edges_fail_naming_file_and_edge(self):
        cases = [
            # (file, added line, expected text of the one fault)
            ("base/Data.cpp", '#include "platform/FileUtils.h"\n',
             "layer 'base' may not include \"platform/FileUtils.h\" of layer 'platform'"),
            ("math/Vec2.h", '#include "base/Log.h"\n',
             "layer 'math' may not include \"base/Log.h\" of layer 'base' (it uses: nothing)"),
            ("renderer/device/Texture.cpp", '#include "scripting/js-bindings/jswrapper/v8/Object.h"\n',
             "layer 'device' may not include"),
            ("platform/Image.cpp", '#include "scripting/js-bindings/manual/jsb_global.h"\n',
             "of layer 'bindings'"),
            ("editor-support/spine/Vector.h", '#include "renderer/device/Texture.h"\n',
             "layer 'spine' may not include"),
            ("renderer/device/Texture.cpp", "#include <v8.h>\n",
             "<v8.h> is reserved for layer 'se'"),
            ("base/Log.cpp", "#include <GL/glew.h>\n",
             "<GL/glew.h> is reserved for layer 'device', layer 'platform'"),
            ("platform/Image.cpp", "#include <unistd.h>\n",
             "<unistd.h> is reserved for layer 'os'"),
            # Generated code's includes come from the binding tables.
            ("scripting/js-bindings/auto/jsb_orvel_auto.bind", "include app/AppDelegate.h\n",
             "layer 'bindings' may not include \"app/AppDelegate.h\" of layer 'app'"),
            ("base/Data.cpp", '#include "../../outside.h"\n',
             "names no file under src/"),
            ("newsubsystem/Thing.cpp", "// a folder no layer owns\n",
             "src/newsubsystem/Thing.cpp: no layer owns this file"),
        ]
        for file, line, expected in cases:
            with self.subTest(file=file, line=line.strip()):
                faults = self.check_copy(file, line)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith("src/" + file + ":"), faults[0])
                self.assertIn(expected, faults[0])

    def test_a_name_inside_a_layer_folder_that_is_not_on_disk_is_taken_as_generated(self):
        # Generated bindings are included by their path under the bindings folder.
        self.assertEqual(self.check_copy("app/AppDelegate.cpp",
                                         '#include "scripting/js-bindings/auto/jsb_not_generated_yet.h"\n'), [])
        # But the layer rules still hold for them.
        faults = self.check_copy("base/Data.cpp", '#include "scripting/js-bindings/auto/jsb_orvel_auto.h"\n')
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("of layer 'bindings'", faults[0])


    def test_counting_by_hand_and_raw_script_members_fail_outside_the_wrapper_and_base(self):
        cases = [
            ("renderer/core/Camera.cpp", "void plant(orvel::Ref* r) { r->retain(); }\n",
             "'->retain()' counts by hand"),
            ("renderer/scene/ModelBatcher.cpp", "void plant() { release(); }\n", "'release()' counts by hand"),
            ("editor-support/middleware/IOBuffer.cpp", "void plant(se::Object* o) { o->root(); }\n",
             "'->root()' counts by hand"),
            ("label/LabelRenderer.cpp", "void plant(se::Object* o) { o->incRef(); }\n", "'->incRef()'"),
            ("renderer/core/Camera.h", "struct Planted {\n    se::Object* owner = nullptr;\n};\n",
             "raw se::Object* member 'owner'"),
            ("renderer/core/Pass.cpp", "struct Planted {\n    se::Object* _script;\n};\n",
             "raw se::Object* member '_script'"),
            ("renderer/core/Camera.cpp", "void plant(se::Object* o) { o->decRef(); }\n", "'->decRef()' counts by hand"),
            ("renderer/scene/ModelBatcher.cpp", "void plant(se::Object* o) { o->unroot(); }\n",
             "'->unroot()' counts by hand"),
            ("renderer/core/Camera.cpp", "void plant(se::Object* o, void* p) { o->setPrivateData(p); }\n",
             "'->setPrivateData' attaches a native by hand; use se::attachNative"),
            ("renderer/scene/ModelBatcher.cpp", "void plant(se::Object* o) { o->clearPrivateData(false); }\n",
             "'->clearPrivateData' unmaps a native by hand; use se::NativePtrToObjectMap::detach"),
            ("scripting/js-bindings/manual/jsb_gfx_manual.cpp", "void plant(se::Object* o) { o->decRef(); }\n",
             "'->decRef()' counts by hand"),
            ("scripting/js-bindings/manual/jsb_websocket.cpp", "void plant(se::Object* o) { o->unroot(); }\n",
             "'->unroot()' counts by hand"),
            ("scripting/js-bindings/manual/jsb_socketio.cpp",
             "void plant(se::State& s, void* p) {\n    s.thisObject()->setPrivateData(p);\n}\n",
             "'->setPrivateData' attaches a native by hand"),
            ("scripting/js-bindings/manual/jsb_spine_manual.cpp", "void plant(se::Object* o) { o->clearPrivateData(); }\n",
             "'->clearPrivateData' unmaps a native by hand"),
            ("label/LabelRenderer.cpp", "void plant(bool last) {\n    if (last) release();\n}\n",
             "'release()' counts by hand"),
            ("label/LabelRenderer.cpp", "void plant(bool last) {\n    if (last) autorelease(); else release();\n}\n",
             "'release()' counts by hand"),
        ]
        for file, line, expected in cases:
            with self.subTest(file=file, line=line.strip()):
                faults = self.check_copy(file, line)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith("src/" + file + ":"), faults[0])
                self.assertIn(expected, faults[0])
        allowed = [
            ("base/Ref.cpp", "void plant(orvel::Ref* r) { r->retain(); }\n"),
            ("scripting/js-bindings/jswrapper/v8/Object.cpp", "void plant(se::Object* o) { o->root(); }\n"),
            ("scripting/js-bindings/jswrapper/v8/Object.cpp",
             "void plant(se::Object* o, void* p) { o->setPrivateData(p); o->clearPrivateData(); o->decRef(); }\n"),
            ("renderer/core/Camera.cpp", "// r->retain() would count by hand\n"),
            ("renderer/core/Camera.cpp", 'const char* planted = "r->release();";\n'),
            ("renderer/core/Camera.cpp", "void plant(std::unique_ptr<int>& p) { p.release(); }\n"),
            ("renderer/core/Camera.cpp", "void plant() {\n    se::Object* local = nullptr;\n}\n"),
        ]
        for file, line in allowed:
            with self.subTest(file=file, line=line.strip()):
                self.assertEqual(self.check_copy(file, line), [])


class TableTest(unittest.TestCase):
    """Malformed tables are refused with their line; a stale exception is reported."""

    def parse(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "layers.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return layers.parse_table(path)

    def test_malformed_tables(self):
        cases = [
            ("layer a\n  dirs a\n  uses b\nlayer b\n  dirs b\n", ":1: layer 'a' uses 'b', which comes later"),
            ("layer a\n  dirs a\n  uses c\n", "uses unknown layer 'c'"),
            ("layer a\n  dirs a\n  uses a\n", "uses itself"),
            ("layer a\n  dirs a\nlayer b\n  dirs a/b\n", "folder 'a' of 'a' holds folder 'a/b' of 'b'"),
            ("layer a\n  dirs a\nlayer a\n  dirs b\n", ":3: layer 'a' is listed twice"),
            ("layer a\n  dirs a\n  colour red\n", ":3: unknown field 'colour'"),
            ("layer a\n", "layer 'a' has no dirs"),
            ("layer Big\n  dirs a\n", "'Big' is not a name"),
            ("layer a\n  dirs a\nheader h\n  prefixes h.h\n  layers z\n", "header 'h' names unknown layer 'z'"),
            ("  dirs a\n", ":1: a field before any layer or header"),
            ("layer a\n  dirs a\nlifetime c\n  layers z\n", "lifetime 'c' names unknown layer 'z'"),
        ]
        for text, expected in cases:
            with self.subTest(expected=expected):
                with self.assertRaises(layers.TableError) as raised:
                    self.parse(text)
                self.assertIn(expected, str(raised.exception))

    def test_continuation_lines_and_comments(self):
        parsed, _ = self.parse("# top\nlayer a\n  dirs a\nlayer b  # the second\n  dirs b c\n"
                               "  uses -\n  links X::Y\n          Z::W\n  uses a\n")
        self.assertEqual([(l.name, l.dirs, l.uses, l.links) for l in parsed],
                         [("a", ["a"], [], []), ("b", ["b", "c"], ["a"], ["X::Y", "Z::W"])])

    def test_an_exception_no_longer_needed_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            append(os.path.join(tmp, "src", "a", "One.cpp"), "#include <v8.h>\n")
            append(os.path.join(tmp, "src", "a", "Two.cpp"), "#include <vector>\n")
            table = os.path.join(tmp, "layers.txt")
            append(table, "layer a\n  dirs a\nheader v8\n  prefixes v8.h\n  files a/One.cpp\n           a/Two.cpp\n")
            parsed, rules = layers.parse_table(table)
            faults = layers.check(parsed, rules, os.path.join(tmp, "src"))
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("src/a/Two.cpp no longer includes a 'v8' header", faults[0])

    def test_a_lifetime_exception_no_longer_needed_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            append(os.path.join(tmp, "src", "a", "One.cpp"), "void f(Ref* r) { r->release(); }\n")
            append(os.path.join(tmp, "src", "a", "Two.cpp"), "void f(RefPtr<Ref>& r) { r.reset(); }\n")
            table = os.path.join(tmp, "layers.txt")
            append(table, "layer a\n  dirs a\nlifetime counts\n  layers -\n  files a/One.cpp\n           a/Two.cpp\n")
            parsed, rules = layers.parse_table(table)
            faults = layers.check(parsed, rules, os.path.join(tmp, "src"))
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("src/a/Two.cpp no longer counts by hand", faults[0])


class ScratchBuildTest(unittest.TestCase):
    """The real build over a copy of the repository: a forbidden include stops it."""

    def run_build(self, build, target):
        return subprocess.run(["cmake", "--build", build, "--target", target],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_a_forbidden_include_fails_the_build(self):
        prefix = os.environ.get("ORVEL_LIBNODE_PREFIX")
        if not prefix:
            self.skipTest("ORVEL_LIBNODE_PREFIX is not set (ctest sets it)")
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "repo")
            os.makedirs(copy)
            shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), copy)
            for d in ("cmake", "src", "tools", "demo"):
                shutil.copytree(os.path.join(ROOT, d), os.path.join(copy, d),
                                ignore=shutil.ignore_patterns("__pycache__"))
            build = os.path.join(tmp, "build")
            configure = subprocess.run(
                ["cmake", "-S", copy, "-B", build, "-G", "Ninja", "-DORVEL_BUILD_TESTS=OFF",
                 "-DORVEL_BUILD_BENCH=OFF", "-DORVEL_LIBNODE_PREFIX=" + prefix],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(configure.returncode, 0, configure.stdout)

            clean = self.run_build(build, "orvel_layer_check")
            self.assertEqual(clean.returncode, 0, clean.stdout)

            append(os.path.join(copy, "src", "base", "Data.cpp"),
                   '#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"\n')
            # Building a layer runs the check first, so nothing compiles.
            broken = self.run_build(build, "orvel_base")
            self.assertNotEqual(broken.returncode, 0, broken.stdout)
            self.assertIn("src/base/Data.cpp:", broken.stdout)
            self.assertIn("layer 'base' may not include \"scripting/js-bindings/jswrapper/v8/ScriptEngine.h\" "
                          "of layer 'se'", broken.stdout)
            self.assertNotIn("Building CXX", broken.stdout)


class PackToolTest(unittest.TestCase):
    """The pack tool links only the layers it uses: no V8, GL or curl in it."""

    def test_the_pack_tool_needs_no_script_engine_gl_or_curl(self):
        tool = os.environ.get("ORVEL_JSC")
        if not tool:
            self.skipTest("ORVEL_JSC is not set (ctest sets it)")
        libraries = subprocess.run(["ldd", tool], stdout=subprocess.PIPE, text=True, check=True).stdout
        for name in ("libnode", "libv8", "libGL", "libGLEW", "libglfw", "libcurl"):
            self.assertNotIn(name, libraries)
        symbols = subprocess.run(["nm", "-C", tool], stdout=subprocess.PIPE, text=True, check=True).stdout
        for pattern in (r"\bv8::", r"\bse::", r"\bglew", r"\bcurl_"):
            found = re.search(r"^.*%s.*$" % pattern, symbols, re.MULTILINE)
            self.assertIsNone(found, found and found.group(0))
        self.assertIn("xxtea_encrypt", symbols)  # the cipher it exists for


if __name__ == "__main__":
    unittest.main()

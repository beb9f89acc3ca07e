"""The global script functions in the real executable: a tree of modules loaded with
requireModule (relative paths, a folder's index.js, a module folder whose name holds
quote characters), the platform answers under a Dutch locale, jsb.openURL handing only
web and mail URLs to xdg-open, a relaunch through __restartVM that forgets the first
launch's state and module cache, and close ending the program with exit code 0. The probe
build runs the same game to show every module register callback once per launch."""
import json
import os
import re
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402

QUOTED_DIR = "it's \"quoted\""

FILES = {
    "jsb-adapter/jsb-builtin.js": "console.log('builtin runs');",
    "main.js": r"""
console.log('leftover ' + typeof window.leftover);
window.leftover = 'from an earlier launch';
var app = requireModule('src/app');
console.log('app ' + JSON.stringify(app));
console.log('same ' + (requireModule('src/app') === app));
console.log('platform ' + JSON.stringify([__getPlatform(), __getOS(), __getOSVersion(),
    __getCurrentLanguage(), __getCurrentLanguageCode(), typeof __getVersion()]));
console.log('globals ' + JSON.stringify([__gl instanceof WebGLRenderingContext, typeof performance.now(),
    performance.now() >= 0, typeof jsb.loadFont, typeof XMLHttpRequest]));
jsb.openURL('https://example.com/docs?q=1&r=2');
jsb.openURL('file:///etc/passwd');
jsb.openURL('mailto:dev@example.com');
var ticks = 0;
jsb.onKeyDown = function (e) {
    if (e.keyCode === 82) { console.log('restarting'); __restartVM(); }  // r
    if (e.keyCode === 67) { console.log('closing'); close(); }           // c
};
function gameTick() { if (++ticks === 5) console.log('ready'); }
""",
    "src/app.js": """
console.log('evaluating app in ' + currentScriptDir.split('/').pop());
var lib = requireModule('./lib');
var quoted = requireModule('./' + %s + '/index');
module.exports = {lib: lib, quoted: quoted};
""" % json.dumps(QUOTED_DIR),
    "src/lib/index.js": """
console.log('evaluating lib/index');
exports.util = requireModule('./util').name;
exports.sub = requireModule('../shared/sub').name;
""",
    "src/lib/util.js": "console.log('evaluating util'); module.exports = {name: 'util'};",
    "src/shared/sub.js": "console.log('evaluating sub'); exports.name = 'sub';",
    "src/%s/index.js" % QUOTED_DIR: """
console.log('evaluating quoted');
module.exports = currentScriptDir.split('/').pop() + ' + ' + requireModule('./helper');
""",
    "src/%s/helper.js" % QUOTED_DIR: "module.exports = 'helper';",
}

FAKE_XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$@" >> "$ORVEL_TEST_OPENED"
"""

EXPECTED_APP = {"lib": {"util": "util", "sub": "sub"}, "quoted": QUOTED_DIR + " + helper"}

REGISTER_ORDER = [
    "jsb_register_global_variables", "jsb_register_webgl_binding", "register_all_engine",
    "register_all_engine_manual", "register_platform_bindings", "register_all_network",
    "register_all_network_manual", "register_all_xmlhttprequest", "register_all_extension",
    "register_all_gfx", "register_all_gfx_manual", "register_all_renderer", "register_all_renderer_manual",
    "register_all_audioengine", "register_all_websocket", "register_all_socketio",
    "register_all_editor_support", "register_all_spine", "register_all_spine_manual",
    "register_all_dragonbones", "register_all_dragonbones_manual", "register_all_particle",
]

LAUNCH_LINE = "D/jswrapper (380): Initializing V8"


def split_launches(lines):
    """The lines of each engine start, in order."""
    runs = []
    for line in lines:
        if line.startswith(LAUNCH_LINE):
            runs.append([])
        elif runs:
            runs[-1].append(line)
    return runs


class GlobalsTest(unittest.TestCase):
    def run_game(self, program):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        argv = x11.install_game(folder.name, FILES, program)
        bindir = os.path.join(folder.name, "fake-bin")
        os.makedirs(bindir)
        opener = os.path.join(bindir, "xdg-open")
        with open(opener, "w") as f:
            f.write(FAKE_XDG_OPEN)
        os.chmod(opener, stat.S_IRWXU)
        opened = os.path.join(folder.name, "opened.txt")

        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
        env.update(LANG="nl_NL.UTF-8", PATH=bindir + os.pathsep + env.get("PATH", ""),
                   ORVEL_TEST_OPENED=opened)
        proc = x11.Process(argv, env=env, cwd=folder.name)
        self.addCleanup(proc.kill)
        wid = x11.find_window(proc)
        proc.wait_for_line(lambda l: l.endswith("JS: ready"))
        x11.xdotool("windowfocus", "--sync", wid)

        start = len(proc.lines)
        x11.xdotool("key", "r")
        restart = proc.wait_for_line(lambda l: l.endswith("JS: restarting"), start=start)
        proc.wait_for_line(lambda l: l.endswith("JS: ready"), start=restart)
        x11.xdotool("key", "c")
        proc.wait_for_line(lambda l: l.endswith("JS: closing"), start=restart)
        self.assertEqual(proc.wait(), 0, "\n".join(proc.lines[-30:]))
        return proc.lines, opened

    def test_modules_platform_restart_and_close(self):
        lines, opened = self.run_game(x11.binary())
        runs = split_launches(lines)
        self.assertEqual(len(runs), 2, "\n".join(lines))
        outputs = [x11.js_output(run) for run in runs]
        for index, out in enumerate(outputs):
            with self.subTest(launch=index):
                self.assertEqual(out[0], "builtin runs")
                # Nothing of the first launch is left in the second.
                self.assertEqual(out[1], "leftover undefined")
                # Every module is evaluated once per launch: the cache starts empty each time.
                evaluated = [o for o in out if o.startswith("evaluating ")]
                self.assertEqual(evaluated, ["evaluating app in src", "evaluating lib/index", "evaluating util",
                                             "evaluating sub", "evaluating quoted"])
                app = [o for o in out if o.startswith("app ")]
                self.assertEqual(json.loads(app[0][4:]), EXPECTED_APP)
                self.assertIn("same true", out)
                platform = [o for o in out if o.startswith("platform ")]
                self.assertEqual(json.loads(platform[0][9:]),
                                 [0, "Windows", "unknown Windows version", "du", "nl", "undefined"])
                glob = [o for o in out if o.startswith("globals ")]
                # loadFont and XMLHttpRequest come with their own modules.
                self.assertEqual(json.loads(glob[0][8:])[:3], [True, "number", True])
        self.assertIn("closing", outputs[1])
        self.assertNotIn("restarting", outputs[1])
        # Only the web and mail URLs reached the opener, once per launch (the openers run
        # side by side, so in no fixed order).
        with open(opened) as f:
            urls = sorted(f.read().split())
        self.assertEqual(urls, sorted(["https://example.com/docs?q=1&r=2", "mailto:dev@example.com"] * 2))
        self.assertEqual(sum(l.startswith("openURL: refused") for l in lines), 2)
        self.assertEqual(sum("ScriptEngine::cleanup end" in l for l in lines), 2)

    def test_every_register_callback_runs_once_per_launch(self):
        lines, _ = self.run_game(x11.probe_binary())
        runs = split_launches(lines)
        self.assertEqual(len(runs), 2)
        for index, run in enumerate(runs):
            with self.subTest(launch=index):
                names = [m.group(1) for m in (re.match(r"^probe: register (\S+)$", l) for l in run) if m]
                self.assertEqual(names, REGISTER_ORDER)


if __name__ == "__main__":
    unittest.main()

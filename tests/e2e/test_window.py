"""The game window: opens at 512 x 768 titled "Orvel Game", closes on a window
manager's delete request with exit code 0, and ends with a line and exit code 1 without
a display (none named, or one nothing serves) or with an OpenGL context that is too old,
so a launcher or a shell's `&&` sees the failure."""
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orvel_x11 as x11  # noqa: E402


def env_with(**changes):
    env = dict(os.environ)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def unserved_display():
    """A display name no X server on this machine answers to: neither its socket nor its
    lock file is there."""
    for number in range(90, 1000):
        if not any(os.path.exists(p % number) for p in ("/tmp/.X11-unix/X%d", "/tmp/.X%d-lock")):
            return ":%d" % number
    raise AssertionError("every display number from 90 on is taken")


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.game_dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.game_dir.cleanup)

    def start(self, env=None):
        proc = x11.Process([x11.binary()], env=env, cwd=self.game_dir.name)
        self.addCleanup(proc.kill)
        return proc

    def test_window_opens_and_closes_on_delete_request(self):
        proc = self.start()
        wid = x11.find_window(proc)
        title, width, height = x11.window_info(wid)
        self.assertEqual(title, "Orvel Game")
        self.assertEqual((width, height), (512, 768))
        self.assertIsNone(proc.proc.poll(), "the program ended before it was asked to close")

        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0)
        self.assertFalse([l for l in proc.lines if l.startswith("GLFWError")], proc.lines)
        self.assertIn("Ready for GLSL", proc.lines)

    def test_without_display_logs_and_exits_one(self):
        for display in (None, unserved_display()):
            with self.subTest(DISPLAY=display):
                proc = self.start(env=env_with(DISPLAY=display, WAYLAND_DISPLAY=None))
                self.assertEqual(proc.wait(), 1, proc.lines)
                self.assertEqual(len(proc.lines), 2, proc.lines)
                self.assertRegex(proc.lines[0], r"^GLFWError #\d+ Happen, .+")
                self.assertEqual(proc.lines[1], "Can't create window")

    def test_gl_below_1_5_ends_with_message(self):
        # Mesa reports the version it is told to; the program must stop before launching.
        proc = self.start(env=env_with(MESA_GL_VERSION_OVERRIDE="1.4"))
        self.assertEqual(proc.wait(), 1)
        pattern = (r"^OpenGL 1\.5 or higher is required \(your version is 1\.4[^)]*\)\. "
                   r"Please upgrade the driver of your video card\.$")
        self.assertTrue([l for l in proc.lines if re.match(pattern, l)], proc.lines)
        self.assertNotIn("Ready for GLSL", proc.lines)

    def test_framebuffer_entry_points_from_extension(self):
        # GL 2.1 without ARB_framebuffer_object leaves the core entry points unloaded.
        proc = self.start(env=env_with(MESA_GL_VERSION_OVERRIDE="2.1",
                                       MESA_EXTENSION_OVERRIDE="-GL_ARB_framebuffer_object"))
        wid = x11.find_window(proc)
        proc.wait_for_line(lambda l: l == "OpenGL: EXT_framebuffer_object is supported")
        self.assertIn("OpenGL: glGenFramebuffers is nullptr, try to detect an extension", proc.lines)
        x11.request_close(wid)
        self.assertEqual(proc.wait(), 0)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""scripts/setup.sh while another package manager holds one of apt's locks, as a fresh
machine's own daily apt run does: the set-up says which process holds which lock, waits,
and runs apt once the lock is free. The script runs from a copy of the repository's
scripts folder with stand-ins for dpkg-query (one package missing), sudo and apt-get;
the stand-in apt-get takes the locks as apt does (fcntl, without waiting) and fails as
apt does when one is held. The locks are files in a scratch folder (ORVEL_APT_LOCKS);
a helper process holds one. As root the set-up could open them; a normal user cannot
(root's, 0640, as apt's own), so that case runs the set-up as nobody, with only the
right to become root again that the stand-in sudo uses. Run by a normal user, the test
stages it with that user's own locks closed to it (mode 0, which only root passes) while
the set-up waits; the stand-in sudo opens them for apt-get alone. The locks also lie on
a btrfs on a loop device and on an overlay whose layers are two other file systems,
where stat answers another device than /proc/locks names (a subvolume's, a layer's);
those mounts live in the test's own mount namespace, so they vanish with it (a normal
user's in a user namespace of its own, which can mount the overlay but no loop device).
Run by ctest as Setup.WaitsForAptLocks and, the btrfs, Setup.WaitsForAptLocksOnBtrfs."""

import ctypes
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from timescale import scaled  # noqa: E402

MISSING = "sox"
LOCK_NAMES = ["lock-frontend", "lock", "lists-lock", "archives-lock"]

FAKE_DPKG_QUERY = """#!/bin/sh
for last; do :; done
[ "$last" = "%s" ] && exit 1
printf 'ii '
""" % MISSING

# For the set-up run as nobody: back to root, as sudo would (it keeps CAP_SETUID for this
# alone); for a normal user's whose locks are closed to it: the locks open for the command
# alone, as they are to root; for one run as the test's own user, that user.
FAKE_SUDO = """#!/bin/sh
if [ -n "$FAKE_SUDO_OPENS_LOCKS" ]; then
    locks=$(echo "$ORVEL_APT_LOCKS" | tr : ' ')
    chmod 0640 $locks
    status=0
    "$@" || status=$?
    chmod 0 $locks
    exit $status
fi
[ -n "$FAKE_SUDO_TO_ROOT" ] || exec "$@"
exec setpriv --reuid=0 --regid=0 --clear-groups "$@"
"""

# apt's own way with its locks: F_SETLK, no waiting; "E: Could not get lock" and 100.
FAKE_APT_GET = """#!/usr/bin/python3
import fcntl, os, sys
held = []
for path in os.environ["ORVEL_APT_LOCKS"].split(":"):
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print("E: Could not get lock %s" % path, file=sys.stderr)
        sys.exit(100)
    held.append(fd)
args = sys.argv[1:]
while args[:1] == ["-o"]:
    args = args[2:]
with open(os.environ["FAKE_APT_LOG"], "a") as log:
    log.write(" ".join(args) + "\\n")
"""

# Another package manager: a POSIX lock as apt's and dpkg's, or an open-file-description
# lock (which /proc/locks shows without a process id).
HOLDER = textwrap.dedent("""
    import fcntl, os, struct, sys
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
    if sys.argv[2] == "ofd":
        lock = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)  # struct flock
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock)
    else:
        fcntl.lockf(fd, fcntl.LOCK_EX)
    print("held", flush=True)
    sys.stdin.read()
""")

AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid"]

# Who runs the set-up, how the other process locks, which of the four it holds, and
# where the locks lie: the scratch folder, a btrfs, an overlay over two other file systems.
CASES = [
    ("the test's user", "posix", 2, "folder"),
    ("nobody", "posix", 2, "folder"),
    ("nobody", "ofd", 0, "folder"),
    ("nobody", "posix", 1, "btrfs"),
    ("nobody", "posix", 3, "overlay"),
]

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
AS_ROOT = os.geteuid() == 0
# Who stands in for nobody when the test runs as a normal user.
CLOSED = "the test's user, its locks closed to it"
LIBC = ctypes.CDLL(None, use_errno=True)


def find_tool(name):
    """Where Debian installs it, whatever the PATH (a normal user's has no sbin)."""
    folders = [os.environ.get("PATH", ""), "/usr/sbin", "/sbin"]
    return shutil.which(name, path=os.pathsep.join(folders))


def run(*command):
    """(exit status, what it said) of a short command."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout.strip()


def kernel_has(fs):
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == fs for line in f if line.strip())


def write_tool(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def enter_user_namespace():
    """A user and mount namespace of the test's own, its user mapped to itself: the test
    keeps the right to mount there; what it starts runs as that same normal user."""
    uid, gid = os.getuid(), os.getgid()
    if LIBC.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        return os.strerror(ctypes.get_errno())
    maps = (("uid_map", "%d %d 1" % (uid, uid)), ("setgroups", "deny"), ("gid_map", "%d %d 1" % (gid, gid)))
    for name, text in maps:
        with open("/proc/self/" + name, "w") as f:
            f.write(text)
    return None


class WaitsForAptLocks(unittest.TestCase):
    own_mounts = False

    def own_mount_namespace(self):
        """Mounts made from here on are the test's alone and go with it, even if it is killed."""
        if WaitsForAptLocks.own_mounts:
            return
        if AS_ROOT:
            if LIBC.unshare(CLONE_NEWNS) != 0:
                self.skipTest("no mount namespace of its own: %s" % os.strerror(ctypes.get_errno()))
            status, said = run(find_tool("mount"), "--make-rprivate", "/")
            self.assertEqual(status, 0, said)
        else:
            failed = enter_user_namespace()
            if failed:
                self.skipTest("a normal user's mounts need a user namespace, and none can be made: " + failed)
            self.assertEqual(LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), 0,
                             os.strerror(ctypes.get_errno()))
        WaitsForAptLocks.own_mounts = True

    def mount(self, fs, source, where, options=None):
        """Mounts SOURCE of type FS at WHERE, unmounted at the end: as root with mount(8); as a
        normal user from the test's own process, the only one with the right to in its user
        namespace (what it starts runs without it)."""
        if AS_ROOT:
            status, said = run(find_tool("mount"), "-t", fs, *(["-o", options] if options else []), source, where)
            if status == 0:
                self.addCleanup(run, find_tool("umount"), where)
            return status, said
        if LIBC.mount(source.encode(), where.encode(), fs.encode(), 0,
                      options.encode() if options else None) != 0:
            return ctypes.get_errno(), os.strerror(ctypes.get_errno())
        self.addCleanup(LIBC.umount2, where.encode(), 0)
        return 0, ""

    def mount_btrfs(self, where):
        mkfs = find_tool("mkfs.btrfs")
        if mkfs is None:
            self.skipTest("no mkfs.btrfs (btrfs-progs)")
        if not os.path.exists("/dev/loop-control"):
            self.skipTest("no loop devices (/dev/loop-control)")
        image = os.path.join(self.tmp, "btrfs.img")
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        status, said = run(mkfs, "-q", image)
        self.assertEqual(status, 0, said)
        status, loop = run(find_tool("losetup"), "--find", "--show", image)
        if status != 0:
            self.skipTest("no free loop device: " + loop)
        status, said = self.mount("btrfs", loop, where)
        # Detached now, the device goes as soon as the file system is unmounted.
        run(find_tool("losetup"), "--detach", loop)
        if status != 0 and not kernel_has("btrfs"):
            self.skipTest("no btrfs in the kernel: " + said)
        self.assertEqual(status, 0, said)

    def mount_overlay(self, where, make_locks):
        """An overlay at WHERE whose lower layer, holding the locks, and upper layer are two
        tmpfs: three file systems, as a container's lower layer on another disk."""
        lower, upper = os.path.join(self.tmp, "lower"), os.path.join(self.tmp, "upper")
        for layer in (lower, upper):
            os.makedirs(layer)
            status, said = self.mount("tmpfs", "tmpfs", layer)
            self.assertEqual(status, 0, said)
        make_locks(lower)
        files, work = os.path.join(upper, "files"), os.path.join(upper, "work")
        os.makedirs(files)
        os.makedirs(work)
        layers = "lowerdir=%s,upperdir=%s,workdir=%s" % (lower, files, work)
        status, said = self.mount("overlay", "overlay", where, layers)
        if status != 0 and not kernel_has("overlay"):
            self.skipTest("no overlay file system in the kernel: " + said)
        if status == errno.EPERM and not AS_ROOT:
            self.skipTest("this kernel lets no user namespace mount an overlay (before Linux 5.11): " + said)
        self.assertEqual(status, 0, said)

    def make_scratch(self, user, where):
        self.tmp = tempfile.mkdtemp(prefix="orvel-setup-")
        self.addCleanup(shutil.rmtree, self.tmp)
        os.chmod(self.tmp, 0o711)
        # A repository whose libnode is unpacked already, with no test peers, and hooks
        # that install themselves as a no-op: only the Debian packages are left to do.
        self.repo = os.path.join(self.tmp, "repo")
        scripts = os.path.join(self.repo, "scripts")
        os.makedirs(scripts)
        shutil.copy(os.path.join(ROOT, "scripts", "setup.sh"), scripts)
        write_tool(os.path.join(scripts, "install-hooks.sh"), "#!/bin/sh\n")
        os.makedirs(os.path.join(self.repo, ".deps", "libnode"))
        open(os.path.join(self.repo, ".deps", "libnode", ".complete"), "w").close()
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        write_tool(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY)
        write_tool(os.path.join(bin_dir, "sudo"), FAKE_SUDO)
        write_tool(os.path.join(bin_dir, "apt-get"), FAKE_APT_GET)
        # As apt's: files of their owner's, 0640, in a folder others may search, not read.
        locks = os.path.join(self.tmp, "locks")
        os.makedirs(locks)

        def make_locks(folder):
            for name in LOCK_NAMES:
                path = os.path.join(folder, name)
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o640))
                os.chmod(path, 0o640)

        if where == "overlay":
            self.mount_overlay(locks, make_locks)
        else:
            if where == "btrfs":
                self.mount_btrfs(locks)
            make_locks(locks)
        os.chmod(locks, 0o711)
        self.locks = [os.path.join(locks, name) for name in LOCK_NAMES]
        self.log = os.path.join(self.tmp, "apt.log")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        ORVEL_APT_LOCKS=":".join(self.locks), FAKE_APT_LOG=self.log)
        self.command = ["bash", os.path.join(self.repo, "scripts", "setup.sh")]
        if user == "nobody":
            self.command[:0] = AS_NOBODY
            self.env["FAKE_SUDO_TO_ROOT"] = "1"
        elif user == CLOSED:
            self.env["FAKE_SUDO_OPENS_LOCKS"] = "1"

    def apt_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def said(self):
        with open(self.out) as f:
            return f.read().splitlines()

    def test_setup_waits_while_another_process_holds_a_lock_then_installs(self):
        self.run_cases([case for case in CASES if case[3] != "btrfs"])

    # Apart, so that where it cannot run the whole test shows as skipped.
    def test_setup_waits_for_a_lock_on_a_btrfs(self):
        self.run_cases([case for case in CASES if case[3] == "btrfs"])

    def run_cases(self, cases):
        for user, kind, index, where in cases:
            if user == "nobody" and not AS_ROOT:
                user = CLOSED
            with self.subTest(user=user, lock=kind, path=LOCK_NAMES[index], on=where):
                if where == "btrfs" and not AS_ROOT:
                    self.skipTest("a btrfs on a loop device needs root: a user namespace may set up no loop "
                                  "device, nor mount a btrfs")
                if where != "folder":
                    self.own_mount_namespace()
                self.make_scratch(user, where)
                self.waits_then_installs(kind, self.locks[index], user == CLOSED)

    def waits_then_installs(self, kind, lock, close_locks):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, lock, kind], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        if close_locks:
            for path in self.locks:
                os.chmod(path, 0)
            # What the test starts cannot open them now, as a normal user cannot open root's.
            status, said = run(sys.executable, "-c", "import sys; open(sys.argv[1])", lock)
            self.assertIn("PermissionError", said)
        self.out = os.path.join(self.tmp, "setup.out")
        with open(self.out, "w") as out:
            setup = subprocess.Popen(self.command, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(setup.wait)
        self.addCleanup(setup.kill)
        if kind == "ofd":
            who = "an unknown process"
        else:
            with open("/proc/%d/comm" % holder.pid) as f:
                who = "process %d, %s" % (holder.pid, f.read().strip())
        waiting = "setup: waiting for another package manager (%s) to release %s" % (who, lock)
        # The holder's line, while the set-up runs on.
        deadline = time.monotonic() + scaled(60)
        while waiting not in self.said() and setup.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(waiting, self.said())
        # While the lock is held, no apt-get runs and the set-up goes on waiting.
        time.sleep(0.5)
        self.assertIsNone(setup.poll(), "\n".join(self.said()))
        self.assertEqual(self.apt_calls(), [])

        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=scaled(20)), 0)
        self.assertEqual(setup.wait(timeout=scaled(60)), 0, "\n".join(self.said()))
        self.assertEqual(self.said().count(waiting), 1, "\n".join(self.said()))
        self.assertEqual(self.apt_calls(), ["update -qq", "install -y -qq --no-install-recommends " + MISSING])


if __name__ == "__main__":
    unittest.main()

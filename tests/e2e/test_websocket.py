"""The global WebSocket class in a game run by the real executable, against real servers
on loopback (Node's `ws` and Python's `websockets`, tests/peers/ws): messages echoed
whole (text with a NUL and multi-byte UTF-8, binary from buffers and views, 200,000-byte
messages), the subprotocol and permessage-deflate negotiated, the close code and reason
the server sees for each form of close(), wss with the test CA and a refusal for a
certificate naming another host, a CA file renewed in place trusted from the next
connection on (across a relaunch too), the service thread idle at almost no CPU, 100 sockets
opened, closed and dropped all collected (the service thread ends), a relaunch with
sockets open and one that runs on while a server never answers the old socket's close,
quitting while a server never answers the close (one bound, and 1001 read), and
a hostile server (tests/peers/ws/raw_peer.py) that sends text that is not UTF-8, a
message past the size limit, a compressed message that does not inflate, a frame that
breaks the protocol or a masked one, or refuses the handshake or never answers it,
beside an over-long url: each costs the game one connection, with an error and a close
event; no message reaches the game once it has called close().
What the game logs and what the servers saw are both checked."""
import hashlib
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
WS_PEERS = os.path.join(PEERS, "ws")
sys.path.insert(0, HERE)
sys.path.insert(0, PEERS)
import programs  # noqa: E402
import orvel_x11 as x11  # noqa: E402
import peers  # noqa: E402

RUN_TIMEOUT = 90
SERVICE_THREAD = "ws-service"
IDLE_SECONDS = 10.0
IDLE_CPU_SHARE = 0.01
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# What a relaunch used to wait for the old sockets' closes: the new launch runs frames
# within it now.
RELAUNCH_WAIT = 2.0


class Peer:
    """A server of tests/peers/ws as a child process: {"port": N} first, then one JSON
    line per event. It ends when its standard input closes."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.events = queue.Queue()
        self.seen = []
        first = self.proc.stdout.readline()
        self.port = json.loads(first)["port"]
        threading.Thread(target=self._read, daemon=True).start()

    @classmethod
    def node(cls, *options):
        return cls([programs.find("node"), os.path.join(WS_PEERS, "server.js"), *options])

    @classmethod
    def python(cls):
        return cls([sys.executable, "-B", os.path.join(WS_PEERS, "ws_peer.py"), "echo"])

    @classmethod
    def raw(cls):
        return cls([sys.executable, "-B", os.path.join(WS_PEERS, "raw_peer.py")])

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def wait_for(self, predicate, timeout=30.0):
        deadline = time.monotonic() + x11.scaled(timeout)
        for event in self.seen:
            if predicate(event):
                return event
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("the server saw no such event; it saw:\n%s" % "\n".join(map(str, self.seen)))
            try:
                event = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            self.seen.append(event)
            if predicate(event):
                return event

    def reported(self, kind, count=0, settle=0.3):
        """The events of one kind the server reported, once it has reported count of them:
        it reports in its own time, on a loaded machine well after the game has ended.
        Then a short quiet spell for any more than count."""
        deadline = time.monotonic() + x11.scaled(30)
        while len([e for e in self.seen if e.get("event") == kind]) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("the server reported fewer than %d %s events; it saw:\n%s"
                                     % (count, kind, "\n".join(map(str, self.seen))))
            try:
                self.seen.append(self.events.get(timeout=remaining))
            except queue.Empty:
                continue
        time.sleep(settle)
        while not self.events.empty():
            self.seen.append(self.events.get())
        return [e for e in self.seen if e.get("event") == kind]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def js(value):
    return json.dumps(value)


# The messages the game sends, built the same way here and in the script.
NUL_TEXT = "a\u0000b \u00e9 \u4e2d \U0001F3AE"
LONG = 200000
SEND_JS = r"""
function longText() { var s = ''; while (s.length < %(long)d) s += '0123456789abcdef'; return s.slice(0, %(long)d); }
function longBytes() { var b = new Uint8Array(%(long)d); for (var i = 0; i < b.length; i++) b[i] = (i * 7) & 255; return b.buffer; }
function allBytes() { var b = new Uint8Array(256); for (var i = 0; i < 256; i++) b[i] = i; return b.buffer; }
function view() { var buffer = new ArrayBuffer(16), v = new Uint8Array(buffer, 5, 3); v.set([65, 66, 67]); return v; }
// What is sent, and what must come back (a view comes back as its bytes).
var MESSAGES = [
    [%(nul)s, %(nul)s],
    [allBytes(), allBytes()],
    [view(), new Uint8Array([65, 66, 67]).buffer],
    [longText(), longText()],
    [longBytes(), longBytes()],
    [{}, new ArrayBuffer(0)],
];
function same(a, b) {
    if (typeof a === 'string' || typeof b === 'string') return a === b;
    if (!(a instanceof ArrayBuffer) || !(b instanceof ArrayBuffer) || a.byteLength !== b.byteLength) return false;
    var x = new Uint8Array(a), y = new Uint8Array(b);
    for (var i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
    return true;
}
"""


def expected_server_messages():
    """(binary, length, sha256) of each message as the server must receive it."""
    long_text = ("0123456789abcdef" * (LONG // 16 + 1))[:LONG].encode()
    long_bytes = bytes((i * 7) & 255 for i in range(LONG))
    items = [(False, NUL_TEXT.encode("utf-8")), (True, bytes(range(256))), (True, b"ABC"), (False, long_text),
             (True, long_bytes), (True, b"")]
    return [(binary, len(data), hashlib.sha256(data).hexdigest()) for binary, data in items]


ECHO_JS = SEND_JS + r"""
var URL = %(url)s;
function say(text) { console.log('WS ' + text); }
var closeForms = [[], [4000], ['bye'], [4001, 'done \u00e9']];
var phase = 'echo', echoed = 0;

var ws = new WebSocket(URL, ['chat', 'superchat']);
say('made url=' + ws.url + ' URL=' + ws.URL + ' protocol=[' + ws.protocol + '] readyState=' + ws.readyState);
say('constants ' + [WebSocket.CONNECTING, WebSocket.OPEN, WebSocket.CLOSING, WebSocket.CLOSED].join(',') + ' ' +
    [ws.CONNECTING, ws.OPEN, ws.CLOSING, ws.CLOSED].join(','));
ws.onopen = function (e) {
    say('open type=' + e.type + ' target=' + (e.target === ws) + ' this=' + (this === ws) + ' protocol=' + ws.protocol +
        ' extensions=[' + ws.extensions + '] readyState=' + ws.readyState);
    for (var i = 0; i < MESSAGES.length; i++) ws.send(MESSAGES[i][0]);
    ws.send(5);  // sends nothing
};
ws.onmessage = function (e) {
    var want = MESSAGES[echoed][1];
    say('echo ' + echoed + ' ' + (typeof e.data === 'string' ? 'string' : e.data instanceof ArrayBuffer ? 'buffer' : typeof e.data) +
        ' same=' + same(e.data, want) + ' type=' + e.type);
    if (++echoed === MESSAGES.length) ws.close(4002, 'echoes done');
};
ws.onerror = function (e) { say('error ' + e.type); };
ws.onclose = function (e) {
    say('close type=' + e.type + ' readyState=' + ws.readyState + ' bufferedAmount=' + ws.bufferedAmount);
    nextClose();
};

function nextClose() {
    var form = closeForms.shift();
    if (!form) { say('done'); close(); return; }
    var s = new WebSocket(URL);
    s.onopen = function () { s.close.apply(s, form); say('closing with ' + JSON.stringify(form) + ' readyState=' + s.readyState); };
    s.onclose = function () { nextClose(); };
    s.onerror = function () { say('close form failed'); };
}
"""


class Game:
    def __init__(self, test, main_js):
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        self.root = folder.name
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"))
        argv = x11.install_game(self.root, {"main.js": main_js})
        self.proc = x11.Process(argv, env=self.env, cwd=self.root)
        test.addCleanup(self.proc.kill)

    def said(self):
        return [line[3:] for line in x11.js_output(self.proc.lines) if line.startswith("WS ")]

    def wait_for_said(self, text, timeout=RUN_TIMEOUT):
        self.proc.wait_for_line(lambda line: line.endswith("JS: WS " + text), timeout=timeout)

    def service_thread(self):
        """Thread id of the WebSocket service thread, or None."""
        task = "/proc/%d/task" % self.proc.proc.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "comm")) as f:
                    if f.read().strip() == SERVICE_THREAD:
                        return tid
            except OSError:
                pass
        return None

    def cpu_seconds(self, tid):
        with open("/proc/%d/task/%s/stat" % (self.proc.proc.pid, tid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


class WebSocketScriptTest(unittest.TestCase):
    def run_echo(self, peer, extensions):
        self.addCleanup(peer.stop)
        url = "ws://127.0.0.1:%d/game?room=1" % peer.port
        game = Game(self, ECHO_JS % {"url": js(url), "nul": js(NUL_TEXT), "long": LONG})
        game.wait_for_said("done")
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        # The subprotocol the server chose among the two offered is the one script sees.
        opened = peer.wait_for(lambda e: e.get("event") == "open")
        self.assertEqual(opened["path"], "/game?room=1")
        protocol = opened["protocol"]
        self.assertIn(protocol, ["chat", "superchat"])
        # CONNECTING, unless the handshake already ended while the main thread was away.
        self.assertIn(said[0], ["made url=%s URL=%s protocol=[] readyState=%d" % (url, url, state) for state in (0, 1)])
        self.assertEqual(said[1], "constants 0,1,2,3 0,1,2,3")
        self.assertEqual(said[2], "open type=open target=true this=true protocol=%s extensions=[%s] readyState=1"
                         % (protocol, extensions))
        kinds = ["string", "buffer", "buffer", "string", "buffer", "buffer"]
        self.assertEqual(said[3:9], ["echo %d %s same=true type=message" % (i, k) for i, k in enumerate(kinds)])
        self.assertEqual(said[9], "close type=close readyState=3 bufferedAmount=0")

        # What the server saw: each message's bytes, each close.
        messages = peer.reported("message", 6)
        self.assertEqual([(m["binary"], m["length"], m["sha256"]) for m in messages[:6]], expected_server_messages())
        closes = [(e["code"], e["reason"]) for e in peer.reported("close", 5)]
        self.assertEqual(closes, [(4002, "echoes done"), (1005, ""), (4000, "no_reason"), (1000, "bye"),
                                  (4001, "done \u00e9")])

    def test_echo_and_close_with_node_ws(self):
        self.run_echo(Peer.node("--deflate"), "permessage-deflate")

    def test_echo_and_close_with_python_websockets(self):
        self.run_echo(Peer.python(), "permessage-deflate")

    def test_secure_sockets_use_the_test_ca_and_check_the_name(self):
        with tempfile.TemporaryDirectory() as tls:
            ca = peers.TestCA(tls)
            good = Peer.node("--tls", *ca.localhost)
            self.addCleanup(good.stop)
            other = Peer.node("--tls", *ca.other)
            self.addCleanup(other.stop)
            main_js = r"""
            function say(text) { console.log('WS ' + text); }
            var cases = [
                ['test CA', %(good)s, %(ca)s],
                ['system trust', %(good)s],
                ['other name', %(other)s, %(ca)s],
            ];
            function next() {
                var c = cases.shift();
                if (!c) { say('done'); close(); return; }
                var ws = c.length > 2 ? new WebSocket(c[1], [], c[2]) : new WebSocket(c[1]);
                ws.onopen = function () { ws.send('secret'); };
                ws.onmessage = function (e) { say(c[0] + ' echoed ' + e.data); ws.close(); };
                ws.onerror = function () { say(c[0] + ' failed'); };
                ws.onclose = next;
            }
            next();
            """ % {"good": js("wss://localhost:%d/" % good.port), "other": js("wss://localhost:%d/" % other.port),
                   "ca": js(ca.ca)}
            game = Game(self, main_js)
            game.wait_for_said("done")
            self.assertEqual(game.said(), ["test CA echoed secret", "system trust failed", "other name failed", "done"])
            self.assertEqual(game.proc.wait(), 0)
            # Only the verified connection carried a message.
            self.assertEqual(other.reported("message"), [])

    def test_a_new_ca_at_the_same_path_is_trusted_from_the_next_connection(self):
        # A game renews its CA file in place: two CAs of one key type and subject, padded
        # to one size (text after the PEM block is skipped), before and after a relaunch.
        with tempfile.TemporaryDirectory() as tls:
            cas = [peers.TestCA(os.path.join(tls, name)) for name in ("first", "second")]
            texts = []
            for ca in cas:
                with open(ca.ca) as f:
                    texts.append(f.read())
            texts = [text + "\n" * (max(map(len, texts)) - len(text)) for text in texts]
            servers = [Peer.node("--tls", *ca.localhost) for ca in cas]
            for server in servers:
                self.addCleanup(server.stop)
            main_js = r"""
            var files = jsb.FileUtils.getInstance(), mark = files.getWritablePath() + 'relaunched.txt';
            var path = files.getWritablePath() + 'game-ca.pem', CA = %(cas)s, URL = %(urls)s;
            function say(text) { console.log('WS ' + text); }
            var second = files.isFileExist(mark), tries = [];
            // The CA the file holds, then a connection to each server.
            (second ? [1, 0] : [0, 1]).forEach(function (ca) { tries.push([ca, 0], [ca, 1]); });
            function next() {
                var t = tries.shift();
                if (!t && second) { say('done'); close(); return; }
                if (!t) { files.writeStringToFile('1', mark); __restartVM(); return; }
                files.writeStringToFile(CA[t[0]], path);
                var ws = new WebSocket(URL[t[1]], [], path), label = 'CA ' + t[0] + ' server ' + t[1];
                ws.onopen = function () { say(label + ' open'); ws.close(); };
                ws.onerror = function () { say(label + ' failed'); };
                ws.onclose = next;
            }
            next();
            """ % {"cas": js(texts), "urls": js(["wss://localhost:%d/" % server.port for server in servers])}
            game = Game(self, main_js)
            game.wait_for_said("done")
            self.assertEqual(game.said(), ["CA 0 server 0 open", "CA 0 server 1 failed", "CA 1 server 0 failed",
                                           "CA 1 server 1 open", "CA 1 server 0 failed", "CA 1 server 1 open",
                                           "CA 0 server 0 open", "CA 0 server 1 failed", "done"])
            self.assertEqual(game.proc.wait(), 0)

    def test_an_idle_socket_costs_the_service_thread_almost_nothing(self):
        peer = Peer.node()
        self.addCleanup(peer.stop)
        main_js = r"""
        var ws = new WebSocket(%s);
        ws.onopen = function () { console.log('WS open'); };
        ws.onclose = function () { console.log('WS closed early'); };
        """ % js("ws://127.0.0.1:%d/" % peer.port)
        game = Game(self, main_js)
        game.wait_for_said("open")
        tid = game.service_thread()
        self.assertIsNotNone(tid)
        before = game.cpu_seconds(tid)
        time.sleep(IDLE_SECONDS)
        used = game.cpu_seconds(tid) - before
        self.assertLess(used, IDLE_SECONDS * IDLE_CPU_SHARE, "service thread CPU over %.0f s" % IDLE_SECONDS)
        self.assertNotIn("closed early", game.said())
        x11.request_close(x11.find_window(game.proc))
        self.assertEqual(game.proc.wait(), 0)

    def test_closed_sockets_that_script_drops_are_collected(self):
        peer = Peer.node()
        self.addCleanup(peer.stop)
        main_js = r"""
        var URL = %s, COUNT = 100, closed = 0, ticks = 0, collecting = false;
        for (var i = 0; i < COUNT; i++) {
            (function () {
                var ws = new WebSocket(URL);
                ws.onopen = function () { ws.close(); };
                ws.onclose = function () { if (++closed === COUNT) { console.log('WS all closed'); collecting = true; } };
            })();
        }
        function gameTick() {
            if (collecting && ++ticks %% 10 === 0) jsb.garbageCollect();
        }
        """ % js("ws://127.0.0.1:%d/" % peer.port)
        game = Game(self, main_js)
        game.wait_for_said("all closed")
        opens = []  # the server reports them in its own time

        def hundredth_open(event):
            if event.get("event") == "open":
                opens.append(event)
            return len(opens) == 100
        peer.wait_for(hundredth_open)
        self.assertEqual(len(peer.reported("open")), 100)
        deadline = time.monotonic() + x11.scaled(30)
        while game.service_thread() is not None and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIsNone(game.service_thread(), "the service thread outlived every socket")
        x11.request_close(x11.find_window(game.proc))
        self.assertEqual(game.proc.wait(), 0)

    def test_a_relaunch_with_sockets_open(self):
        peer = Peer.node()
        self.addCleanup(peer.stop)
        main_js = r"""
        var URL = %s, MARK = 'relaunched.txt', files = jsb.FileUtils.getInstance();
        var path = files.getWritablePath() + MARK;
        var second = files.isFileExist(path);
        function say(text) { console.log('WS ' + text); }
        say(second ? 'second launch' : 'first launch');
        var sockets = [], opened = 0;
        for (var i = 0; i < 3; i++) {
            var ws = new WebSocket(URL);
            ws.onopen = function () {
                this.send('x'.repeat(300000));  // still being written, perhaps, when the engine goes
                if (++opened === 3) {
                    if (second) { say('reopened'); close(); return; }
                    files.writeStringToFile('1', path);
                    __restartVM();
                }
            };
            ws.onclose = function () { say('close event'); };
            sockets.push(ws);
        }
        """ % js("ws://127.0.0.1:%d/" % peer.port)
        game = Game(self, main_js)
        game.wait_for_said("reopened")
        self.assertEqual(game.proc.wait(), 0)
        said = game.said()
        self.assertEqual(said[0], "first launch")
        self.assertIn("second launch", said)
        # No script ran during the clean-up: the old game's handlers stay silent.
        self.assertNotIn("close event", said[:said.index("second launch")])
        # The first launch's three connections were closed, not dropped.
        closes = peer.reported("close", 3)
        self.assertTrue(all(e["code"] != 1006 for e in closes[:3]), closes)

    def test_a_relaunch_goes_on_while_the_old_sockets_close(self):
        # The first launch relaunches with a socket whose server never answers its close.
        # The new launch runs frames at once, while that close goes on in the background,
        # and a socket of its own opens meanwhile; the old socket's handlers stay silent.
        peer = Peer.raw()
        self.addCleanup(peer.stop)
        main_js = r"""
        var URL = %(url)s, WINDOW = %(window)d, files = jsb.FileUtils.getInstance();
        var path = files.getWritablePath() + 'relaunched-at.txt';
        function say(text) { console.log('WS ' + text); }
        var second = files.isFileExist(path), ticks = 0, opened = false, until = 0;
        if (!second) {
            var old = new WebSocket(URL + '/never-answer');
            old.onopen = function () { files.writeStringToFile(String(Date.now()), path); __restartVM(); };
            old.onclose = function () { say('old close event'); };
            old.onerror = function () { say('old error event'); };
        } else {
            // Frames counted within what a relaunch used to wait for the old close's answer.
            until = Number(files.getStringFromFile(path)) + WINDOW;
            var fresh = new WebSocket(URL + '/');
            fresh.onopen = function () { opened = true; };
        }
        var reported = false;
        function gameTick() {
            if (!second || reported) return;
            if (Date.now() < until) { ticks++; return; }
            if (!opened) return;
            reported = true;
            say('frames within the window: ' + (ticks > 0) + ', new socket open');
            close();
        }
        """ % {"url": js("ws://127.0.0.1:%d" % peer.port), "window": int(x11.scaled(RELAUNCH_WAIT) * 1000)}
        game = Game(self, main_js)
        self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
        self.assertEqual(game.said(), ["frames within the window: true, new socket open"])
        # The old connection was closed as a page that goes away, and the new one opened
        # while the server still held it.
        peer.reported("open", 2)
        hung_up = peer.wait_for(lambda e: e.get("event") == "hung up")
        events = peer.seen
        opens = [i for i, e in enumerate(events) if e.get("event") == "open"]
        self.assertEqual(events[opens[0] + 1], {"event": "close", "code": 1001, "reason": "socket destroyed"})
        self.assertLess(opens[1], events.index(hung_up))

    def test_quitting_while_a_server_never_answers_the_close(self):
        # The game quits with its socket open, by its window or by script; the server reads
        # the close frame (1001: the game goes away) but never answers. The exit waits for
        # the answer within its one bound, then cuts the connection and ends (its line says
        # so: the server, still holding the connection, never let it go).
        for how in ["window", "script"]:
            with self.subTest(how):
                peer = Peer.raw()
                self.addCleanup(peer.stop)
                main_js = r"""
                var ws = new WebSocket(%s), byScript = %s;
                ws.onopen = function () {
                    console.log('WS open');
                    if (byScript) { console.log('WS quitting'); close(); }
                };
                """ % (js("ws://127.0.0.1:%d/never-answer" % peer.port), js(how == "script"))
                game = Game(self, main_js)
                if how == "window":
                    game.wait_for_said("open")
                    x11.request_close(x11.find_window(game.proc))
                else:
                    game.wait_for_said("quitting")
                self.assertEqual(game.proc.wait(), 0)
                closing = peer.wait_for(lambda e: e.get("event") == "close")
                self.assertEqual((closing["code"], closing["reason"]), (1001, "socket destroyed"))
                peer.wait_for(lambda e: e.get("event") == "hung up")
                self.assertIn("Connections still closing at exit were cut", "\n".join(game.proc.lines))

    def test_a_hostile_server_costs_only_the_connection(self):
        peer = Peer.raw()
        self.addCleanup(peer.stop)
        base = "ws://127.0.0.1:%d" % peer.port
        mib = 1 << 20
        cases = [
            ["text that is not UTF-8", base + "/",
             [{"opcode": 1, "fin": False, "hex": "61c3"}, {"opcode": 0, "fin": True, "hex": "28"}]],
            ["a message past 64 MiB", base + "/",
             [{"opcode": 2, "fin": False, "length": 64 * mib, "fill": 0},
              {"opcode": 0, "fin": True, "length": mib, "fill": 0}]],
            ["a compressed message that does not inflate", base + "/deflate",
             [{"opcode": 1, "fin": True, "rsv1": True, "hex": "ffffffffffff"}]],
            ["a frame with a reserved opcode", base + "/", [{"opcode": 3, "fin": True, "hex": "78"}]],
            ["a masked frame", base + "/", [{"opcode": 1, "fin": True, "mask": True, "hex": "68656c6c6f"}]],
            ["a url of 200,000 bytes", base + "/" + "u" * 200000, None],
            ["a refused handshake", base + "/status/403", None],
            ["a handshake that is never answered", base + "/silent", None],
        ]
        main_js = r"""
        function say(text) { console.log('WS ' + text); }
        var cases = %s;
        function next() {
            var c = cases.shift();
            if (!c) { say('done'); close(); return; }
            var ws = new WebSocket(c[1]), events = [];
            ws.onopen = function () { events.push('open'); ws.send('send ' + JSON.stringify(c[2])); };
            ws.onmessage = function () { events.push('message'); };
            ws.onerror = function (e) { events.push(e.type); };
            ws.onclose = function (e) {
                events.push(e.type + ' readyState=' + ws.readyState);
                say(c[0] + ': ' + events.join(', '));
                next();
            };
        }
        next();
        """ % js(cases)
        game = Game(self, main_js)
        game.wait_for_said("done")
        self.assertEqual(game.proc.wait(), 0)
        self.assertEqual(game.said(), [
            "text that is not UTF-8: open, error, close readyState=3",
            "a message past 64 MiB: open, error, close readyState=3",
            "a compressed message that does not inflate: open, error, close readyState=3",
            "a frame with a reserved opcode: open, error, close readyState=3",
            "a masked frame: open, error, close readyState=3",
            "a url of 200,000 bytes: error, close readyState=3",
            "a refused handshake: error, close readyState=3",
            "a handshake that is never answered: error, close readyState=3",
            "done",
        ])
        closes = [e["code"] for e in peer.reported("close", 3)]
        self.assertEqual(closes, [1007, 1009, 1002])
        # The long url never reached the server; each failure was logged with its reason.
        self.assertEqual([e["length"] for e in peer.reported("open", 7)], [1, 1, 8, 1, 1, 11, 7])
        logged = "\n".join(game.proc.lines)
        self.assertIn("Received text that is not UTF-8; closing " + base, logged)
        self.assertIn("Received message is larger than 67108864 bytes; closing " + base, logged)
        self.assertIn("Url of %d bytes is longer than 2000 bytes; not connecting to %s" % (len(cases[5][1]), base),
                      logged)
        self.assertIn("Connection to %s failed: HS: ws upgrade response not 101 (HTTP status 403)" % base, logged)
        self.assertIn("Connection to %s failed: a compressed message did not inflate" % base, logged)
        self.assertIn("Connection to %s failed: the server sent a frame with a reserved opcode" % base, logged)
        self.assertIn("Connection to %s failed: the server sent a masked frame" % base, logged)
        self.assertIn("Connection to %s failed: the server did not answer the handshake" % base, logged)

    def test_no_message_reaches_the_game_after_close(self):
        # The server sends 64 messages at once while the game is busy; the game closes in
        # the first one's handler, with the others already received.
        peer = Peer.raw()
        self.addCleanup(peer.stop)
        frames = [{"opcode": 1, "fin": True, "length": 64 * 1024, "fill": 97}] * 64
        main_js = r"""
        function say(text) { console.log('WS ' + text); }
        var ws = new WebSocket(%s), heard = 0;
        ws.onopen = function () {
            ws.send('send ' + JSON.stringify(%s));
            for (var until = Date.now() + 500; Date.now() < until;) {}  // a long frame: all arrive meanwhile
        };
        ws.onmessage = function () {
            if (++heard === 1) ws.close(1000, 'enough');
        };
        ws.onclose = function () { say('close after ' + heard + ' message(s)'); close(); };
        """ % (js("ws://127.0.0.1:%d/" % peer.port), js(frames))
        game = Game(self, main_js)
        self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
        self.assertEqual(game.said(), ["close after 1 message(s)"])

    def test_wrong_arguments_are_logged_not_thrown(self):
        peer = Peer.node()
        self.addCleanup(peer.stop)
        main_js = r"""
        var URL = %s, ticks = 0;
        function say(text) { console.log('WS ' + text); }
        var none = new WebSocket();
        say('no argument: readyState=' + none.readyState);
        new WebSocket(URL, [], '', 'four');
        var empty = new WebSocket('');
        empty.send('ignored');
        empty.close();
        say('empty url: readyState=' + empty.readyState);
        new WebSocket('', ['chat']);
        // No handlers: every event is reported as a handler it could not find.
        var silent = new WebSocket(URL);
        var ws = new WebSocket(URL);
        ws.onopen = function () {
            ws.send();
            ws.close(4000, 'a', 'third argument');
            say('after a close with three arguments: readyState=' + ws.readyState);
            ws.send('\u0000ab');
        };
        ws.onmessage = function (e) {
            say('leading NUL kept: ' + (e.data === '\u0000ab') + ' length=' + e.data.length);
            silent.close();
            ws.close();
        };
        ws.onclose = function () { say('done'); close(); };
        """ % js("ws://127.0.0.1:%d/" % peer.port)
        game = Game(self, main_js)
        game.wait_for_said("done")
        self.assertEqual(game.proc.wait(), 0)
        self.assertEqual(game.said(), ["no argument: readyState=undefined", "empty url: readyState=undefined",
                                       "after a close with three arguments: readyState=1",
                                       "leading NUL kept: true length=3", "done"])
        path = "scripting/js-bindings/manual/jsb_websocket"
        expected = [
            "E/jswrapper (386): [ERROR] (%s, 386): wrong number of arguments: 0, was expecting 1<= and <=3" % path,
            "E/jswrapper (389): [ERROR] Failed to invoke WebSocket_constructor, location: %s:389" % path,
            "E/jswrapper (386): [ERROR] (%s, 386): wrong number of arguments: 4, was expecting 1<= and <=3" % path,
            "E/jswrapper (366): [ERROR] (%s, 366): WebSocket init failed!" % path,
            "E/jswrapper (348): [ERROR] (%s, 348): WebSocket init failed!" % path,
            "E/jswrapper (106): [ERROR] (%s, 106): Can't get onopen function!" % path,
            "E/jswrapper (445): [ERROR] (%s, 445): wrong number of arguments: 0, was expecting 1" % path,
            "E/jswrapper (448): [ERROR] Failed to invoke WebSocket_send, location: %s:448" % path,
            "E/jswrapper (206): [ERROR] (%s, 206): Can't get onclose function!" % path,
        ]
        for line in expected:
            self.assertIn(line, game.proc.lines)


if __name__ == "__main__":
    unittest.main()

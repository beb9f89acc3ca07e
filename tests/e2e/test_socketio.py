"""The global SocketIO class in a game run by the real executable, against real
socket.io servers of both protocol generations (0.9.19 and 1.7.4 from npm,
tests/peers/socketio) on loopback: "/" and "/chat" on one connection, events both ways
with and without data, the server's confirmation of each endpoint, heartbeats at the
interval the server announces, the server's namespace disconnect (heard once, whichever
namespace it ends), the game's disconnect seen by the server, clients let go before
their connection opened, an early emit that reports an error while the object lives on,
a refused handshake (and a connect from its error handler, which gets a connection of
its own), a relaunch with connections open, wrong calls logged, not thrown, and what the
runtime does not speak (an event with binary data, on the root or a namespace, a 2.x
server) refused with a line, and a handshake answered with no transport opening after
it. The tests wait for what the game and the servers report, not for set times: the
servers announce a short heartbeat interval but keep a silent client for a minute,
so a slow machine is never dropped."""
import functools
import http.server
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
sys.path.insert(0, HERE)
sys.path.insert(0, PEERS)
import programs  # noqa: E402
import orvel_x11 as x11  # noqa: E402
import peers  # noqa: E402

RUN_TIMEOUT = 90
# A game that has called close() ends within this, even on a loaded machine.
EXIT_TIMEOUT = 60
# What the servers announce: the game beats every 0.9 s.
PING_MS = 1000
# How long a server keeps a silent client past the interval.
PING_TIMEOUT_MS = 60000
# How long the game counts its heartbeats when the server announces no interval.
COUNT_MS = 2000
# The reasons a server gives for the game's own leave of "/". A 1.x server may handle the
# close frame before it has inflated the leave packet just ahead of it.
GENERATIONS = [("0.9", {"booted"}), ("1", {"client namespace disconnect", "transport close"})]


class Server:
    """tests/peers/socketio/server.js: {"port": N}, then one JSON line per event."""

    def __init__(self, protocol, ping_ms=PING_MS, timeout_ms=PING_TIMEOUT_MS, refuse_handshakes=0):
        self.proc = subprocess.Popen([programs.find("node"), os.path.join(PEERS, "socketio", "server.js"), "--protocol", protocol,
                                      "--ping-interval", str(ping_ms), "--ping-timeout", str(timeout_ms),
                                      "--refuse-handshakes", str(refuse_handshakes)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self._port = None
        self.events = queue.Queue()
        self.seen = []

    @property
    def port(self):
        # Read when first needed, so that several servers start at once.
        if self._port is None:
            self._port = json.loads(self.proc.stdout.readline())["port"]
            threading.Thread(target=self._read, daemon=True).start()
        return self._port

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))

    def wait_for(self, predicate, timeout=RUN_TIMEOUT):
        """Every event so far, once predicate holds for them."""
        assert self.port  # the reader runs
        deadline = time.monotonic() + timeout
        while not predicate(self.seen):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the server never got there; it saw:\n%s" % "\n".join(map(str, self.seen)))
            try:
                self.seen.append(self.events.get(timeout=left))
            except queue.Empty:
                pass
        return self.seen

    def emit(self, nsp, name, *args, ack=False, binary=False):
        order = {"emit": name, "nsp": nsp, "args": list(args), "ack": ack, "binary": binary}
        self.proc.stdin.write(json.dumps(order) + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class HandshakeOnly(http.server.BaseHTTPRequestHandler):
    """Answers every handshake with the given body and refuses the transport (404)."""

    def __init__(self, body, *args, **kwargs):
        self.body = body.encode()
        super().__init__(*args, **kwargs)

    def do_GET(self):
        transport = self.headers.get("Upgrade", "").lower() == "websocket"
        self.send_response(404 if transport else 200)
        self.send_header("Content-Length", "0" if transport else str(len(self.body)))
        self.end_headers()
        if not transport:
            self.wfile.write(self.body)

    def log_message(self, *args):
        pass


class Game:
    def __init__(self, test, main_js):
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        self.root = folder.name
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.root, "data"))
        self.proc = x11.Process(x11.install_game(self.root, {"main.js": main_js}), env=env, cwd=self.root)
        test.addCleanup(self.proc.kill)

    def said(self):
        return [line[4:] for line in x11.js_output(self.proc.lines) if line.startswith("SIO ")]

    def wait_for_said(self, text, timeout=RUN_TIMEOUT):
        self.proc.wait_for_line(lambda line: line.endswith("JS: SIO " + text), timeout=timeout)


def js(value):
    return json.dumps(value)


CONVERSATION_JS = r"""
var URL = %(url)s;
function say(t) { console.log('SIO ' + t); }
var chat = null;
var root = SocketIO.connect(URL);
root.tag = 'the root';
say('tag ' + root.tag);
root.on('error', function (d) { say('root error ' + d); });
root.emit('echo', 'too early');
root.on('connect', function (d) {
    say('root connect this=' + (this === root));
    root.emit('echo', JSON.stringify({a: [1, 'two']}));
    root.emit('hello');
    root.send('plain text');
    // The connection is open now: this endpoint joins it.
    chat = SocketIO.connect(URL + '/chat');
    chat.on('connect', function () { say('chat connect'); chat.emit('echo', 'chat data'); });
    chat.on('echo', function (d) { say('chat echo ' + d); });
    chat.on('bare', function (d) { say('chat bare ' + d); chat.emit('kick'); });
    chat.on('disconnect', function (d) { say('chat disconnect'); });
});
root.on('echo', function (d) { say('root echo ' + d); });
root.on('hi', function (d) { say('root hi ' + d); });
root.on('hi', function (d) { say('root hi, second handler ' + d); });
root.on('message', function (d) { say('root message ' + d); });
root.on('news', function (d) { say('root news ' + d); root.disconnect(); });
root.on('disconnect', function (d) { say('root disconnect'); close(); });
"""


def heartbeats(events, since=0):
    return len([e for e in events[since:] if e.get("event") == "heartbeat"])


def events_named(name, nsp=None):
    return lambda events: [e for e in events if e.get("event") == "event" and e["name"] == name
                           and nsp in (None, e["nsp"])]



class SocketIOScriptTest(unittest.TestCase):
    def test_a_conversation_with_each_generation(self):
        for protocol, leave_reason in GENERATIONS:
            with self.subTest(protocol=protocol):
                self.run_conversation(protocol, leave_reason)

    def run_conversation(self, protocol, leave_reason):
        server = Server(protocol)
        self.addCleanup(server.stop)
        game = Game(self, CONVERSATION_JS % {"url": js("ws://127.0.0.1:%d" % server.port)})
        game.wait_for_said('chat echo "chat data"')
        # The game beats at the interval the server announced while both endpoints stay.
        server.wait_for(lambda events: heartbeats(events) >= 2)
        # Server-side events, without data and with; the game disconnects on the second.
        server.emit("/chat", "bare")
        game.wait_for_said("chat disconnect")
        server.emit("/", "news", "from the server")
        game.wait_for_said("root disconnect")
        self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)

        said = game.said()
        self.assertEqual(said[:3], ["tag the root", "root error Client not yet connected", "root connect this=true"])
        for line in ['root echo "{\\"a\\":[1,\\"two\\"]}"', "root hi, second handler null", "chat connect",
                     'chat echo "chat data"', "chat bare null", 'root news "from the server"']:
            self.assertIn(line, said)
        self.assertIn("root message " + ("plain text" if protocol == "0.9" else '"plain text"'), said)
        self.assertNotIn("root hi null", said)
        # The server's leave of "/chat" while "/" stays is heard once.
        self.assertEqual(said.count("chat disconnect"), 1, said)

        events = server.wait_for(
            lambda events: [e for e in events if e.get("event") == "disconnect" and e["nsp"] == "/"])
        # Nothing was dropped for silence while the game stayed.
        disconnects = [(e["nsp"], e["reason"]) for e in events if e.get("event") == "disconnect"]
        self.assertFalse([d for d in disconnects if "timeout" in d[1]], disconnects)
        got = [(e["nsp"], e["name"], e["args"]) for e in events if e.get("event") == "event"]
        self.assertEqual(got[:2], [("/", "echo", ['{"a":[1,"two"]}']), ("/", "hello", [""])])
        self.assertIn(("/chat", "echo", ["chat data"]), got)
        self.assertNotIn(("/", "echo", ["too early"]), got)
        self.assertEqual([e["data"] for e in events if e.get("event") == "message"], ["plain text"])
        # One connection carried both endpoints, and the server saw the game leave.
        self.assertEqual(len([e for e in events if e.get("event") == "connection" and e["nsp"] == "/"]), 1)
        self.assertTrue([d for d in disconnects if d[0] == "/" and d[1] in leave_reason], disconnects)

    def test_a_namespace_the_server_ends_is_heard_once(self):
        # The server ends the root namespace, the only namespace of a connection, or one
        # beside the root; the handler that hears it joins again. One "disconnect" per
        # end, so one new join; a namespace beside the root leaves the root alone. One
        # game per generation plays the three at once, each with a server of its own.
        # The new join's round trip (a connection made, confirmed, and an event there and
        # back) outlasts the end of the first join's connection, whose close could give a
        # second "disconnect".
        scenarios = [("root", "", False), ("chat", "/chat", False), ("beside", "/chat", True)]
        for protocol, _ in GENERATIONS:
            with self.subTest(protocol=protocol):
                servers = [Server(protocol) for _ in scenarios]
                for server in servers:
                    self.addCleanup(server.stop)
                main_js = r"""
                var scenarios = %s, left = scenarios.length;
                function play(name, url, path, besideRoot) {
                    function say(t) { console.log('SIO ' + name + ' ' + t); }
                    function join(generation) {
                        var s = SocketIO.connect(url + path);
                        s.on('connect', function () {
                            say('connect ' + generation);
                            s.emit(generation === 1 ? 'kick' : 'hello');
                        });
                        s.on('hi', function () { say('settled'); if (--left === 0) close(); });
                        s.on('disconnect', function () {
                            say('disconnect ' + generation);
                            if (generation === 1) join(2);
                        });
                    }
                    if (!besideRoot) return join(1);
                    var root = SocketIO.connect(url);
                    root.on('connect', function () { join(1); });
                    root.on('disconnect', function () { say('root disconnect'); });
                }
                scenarios.forEach(function (s) { play.apply(null, s); });
                """ % js([[name, "ws://127.0.0.1:%d" % server.port, path, beside]
                          for (name, path, beside), server in zip(scenarios, servers)])
                game = Game(self, main_js)
                self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
                said = game.said()
                for (name, path, _), server in zip(scenarios, servers):
                    self.assertEqual([t[len(name) + 1:] for t in said if t.startswith(name + " ")],
                                     ["connect 1", "disconnect 1", "connect 2", "settled"], said)
                    nsp = path or "/"

                    def joined(events, nsp=nsp):
                        return [e for e in events if e.get("event") == "connection" and e["nsp"] == nsp]

                    self.assertEqual(len(joined(server.wait_for(lambda events: len(joined(events)) >= 2))), 2,
                                     server.seen)

    def test_events_that_ask_for_an_acknowledgement(self):
        # The client never asks for acknowledgements and sends none: an event that asks
        # for one reaches the game whole, the server's callback is never called, and the
        # conversation goes on.
        for protocol, _ in GENERATIONS:
            with self.subTest(protocol=protocol):
                server = Server(protocol)
                self.addCleanup(server.stop)
                main_js = r"""
                function say(t) { console.log('SIO ' + t); }
                var URL = %s, heard = 0, chat = null;
                var root = SocketIO.connect(URL);
                root.on('connect', function () {
                    chat = SocketIO.connect(URL + '/chat');
                    chat.on('connect', function () { say('ready'); });
                    chat.on('asks', function (d) { say('chat asks ' + d); if (++heard === 2) root.emit('echo', 'after'); });
                });
                root.on('asks', function (d) { say('root asks ' + d); if (++heard === 2) root.emit('echo', 'after'); });
                root.on('echo', function (d) { say('root echo ' + d); close(); });
                """ % js("ws://127.0.0.1:%d" % server.port)
                game = Game(self, main_js)
                game.wait_for_said("ready")
                server.emit("/", "asks", "q", {"n": 1}, ack=True)
                server.emit("/chat", "asks", "r", ack=True)
                game.wait_for_said('root echo "after"')
                self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
                said = game.said()
                self.assertIn('root asks "q",{"n":1}', said)
                self.assertIn('chat asks "r"', said)
                events = server.wait_for(events_named("echo"))
                self.assertEqual([e for e in events if e.get("event") == "acked"], [])
                asked = [e["ack"] for e in events if e.get("event") == "event"]
                self.assertEqual(asked, [False])

    def test_lone_surrogates_travel_as_json_escapes(self):
        # A script string may hold half a UTF-16 pair, which UTF-8 cannot carry. In JSON
        # it goes as its escape (what JSON.stringify, and so a browser's client, sends),
        # in names and data both ways; a 0.9 message is plain text, where a browser's
        # WebSocket sends U+FFFD.
        for protocol, _ in GENERATIONS:
            with self.subTest(protocol=protocol):
                server = Server(protocol)
                self.addCleanup(server.stop)
                main_js = r"""
                function say(t) { console.log('SIO ' + t); }
                var root = SocketIO.connect(%s);
                root.on('connect', function () {
                    root.emit('lone \uD800', 'x\uD800y');
                    root.send('m\uDC00');
                });
                root.on('lone \uD800', function (d) { say('lone echo ' + (JSON.parse(d) === 'x\uD800y')); });
                root.on('from the server \uDC00', function (d) {
                    say('server event ' + (JSON.parse(d) === 'a\uDBFFb'));
                    close();
                });
                """ % js("ws://127.0.0.1:%d" % server.port)
                game = Game(self, main_js)
                game.wait_for_said("lone echo true")
                server.emit("/", "from the server \udc00", "a\udbffb")
                game.wait_for_said("server event true")
                self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
                events = server.wait_for(lambda events: [e for e in events if e.get("event") == "message"])
                self.assertEqual([e["args"] for e in events_named("lone \ud800")(events)], [["x\ud800y"]])
                sent = "m\udc00" if protocol == "1" else "m\ufffd"
                self.assertEqual([e["data"] for e in events if e.get("event") == "message"], [sent])

    def test_a_server_asking_for_no_heartbeat_interval_gets_one_a_second(self):
        # A server that announces 0 (1.x pingInterval 0; 0.9 heartbeats off, an empty
        # field) must not get a heartbeat every frame.
        for protocol, _ in GENERATIONS:
            with self.subTest(protocol=protocol):
                server = Server(protocol, ping_ms=0, timeout_ms=60000)
                self.addCleanup(server.stop)
                main_js = r"""
                function say(t) { console.log('SIO ' + t); }
                var s = SocketIO.connect(%(url)s), since = -1, now = 0;
                s.on('connect', function () { since = now; });
                function gameTick(ms) {
                    now = ms;
                    if (since >= 0 && ms - since > %(stay)d) { say('stayed ' + Math.round((ms - since) / 1000)); close(); }
                }
                """ % {"url": js("ws://127.0.0.1:%d" % server.port), "stay": COUNT_MS}
                game = Game(self, main_js)
                self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
                stayed = [int(t.split()[1]) for t in game.said() if t.startswith("stayed ")]
                self.assertEqual(len(stayed), 1, game.said())
                beats = heartbeats(server.wait_for(lambda events: heartbeats(events) >= 1))
                self.assertTrue(1 <= beats <= stayed[0] + 2, "%d heartbeats in %d s" % (beats, stayed[0]))
                address = "127.0.0.1:%d" % server.port
                self.assertIn("SocketIO: %s asks for heartbeats under a second apart: one a second" % address,
                              "\n".join(game.proc.lines))

    def test_an_early_emit_errors_but_the_object_lives_while_connected(self):
        server = Server("1")
        self.addCleanup(server.stop)
        main_js = r"""
        function say(t) { console.log('SIO ' + t); }
        (function () {
            var s = SocketIO.connect(%s);
            s.on('error', function (d) { say('error ' + d); });
            s.emit('echo', 'early');
            s.on('connect', function () { this.emit('echo', 'after a collection'); });
            s.on('echo', function (d) { say('echo ' + d); close(); });
        })();
        jsb.garbageCollect();
        var ticks = 0;
        function gameTick() { if (++ticks %% 10 === 0) jsb.garbageCollect(); }
        """ % js("ws://127.0.0.1:%d" % server.port)
        game = Game(self, main_js)
        game.wait_for_said('echo "after a collection"')
        self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
        self.assertEqual(game.said(), ["error Client not yet connected", 'echo "after a collection"'])

    def test_clients_the_game_lets_go_early_are_released(self):
        # A disconnect before the connection opens, a second connect to the same endpoint
        # in the same frame (it replaces the first client), and a disconnect of an
        # endpoint the server has not confirmed yet on an open connection: each client
        # hears one "disconnect", no "connect", and is collected once dropped.
        for protocol, _ in GENERATIONS:
            with self.subTest(protocol=protocol):
                server = Server(protocol)
                self.addCleanup(server.stop)
                main_js = r"""
                var URL = %s, names = ['early', 'first', 'second', 'late'], collected = [];
                function say(t) { console.log('SIO ' + t); }
                // Kept global: a collected registry reports nothing.
                var registry = new FinalizationRegistry(function (name) {
                    say('collected ' + name);
                    collected.push(name);
                    if (collected.length === names.length) { say('done'); close(); }
                });
                function watch(s, name) {
                    ['connect', 'disconnect', 'echo'].forEach(function (e) {
                        s.on(e, function () { say(name + ' ' + e); });
                    });
                    registry.register(s, name);
                    return s;
                }
                (function () {
                    watch(SocketIO.connect(URL), 'early').disconnect();
                    watch(SocketIO.connect(URL), 'first');
                    var second = watch(SocketIO.connect(URL), 'second');
                    second.on('connect', function () {
                        say('second connect');
                        watch(SocketIO.connect(URL + '/chat'), 'late').disconnect();
                        second.emit('echo', 'x');
                    });
                    second.on('echo', function () { say('second echo'); second.disconnect(); });
                })();
                var ticks = 0;
                function gameTick() { if (++ticks %% 10 === 0) jsb.garbageCollect(); }
                """ % js("ws://127.0.0.1:%d" % server.port)
                game = Game(self, main_js)
                game.wait_for_said("done")
                self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
                said = game.said()
                heard = {name: [t for t in said if t.startswith(name + " ") or t == "collected " + name]
                         for name in ["early", "first", "late", "second"]}
                for name in ["early", "first", "late"]:
                    self.assertEqual(heard[name], [name + " disconnect", "collected " + name], said)
                self.assertEqual(heard["second"],
                                 ["second connect", "second echo", "second disconnect", "collected second"], said)
                echoes = events_named("echo")(server.wait_for(events_named("echo")))
                self.assertEqual([(e["nsp"], e["args"]) for e in echoes], [("/", ["x"])])

    def test_a_refused_handshake_reports_error_then_disconnect(self):
        main_js = r"""
        function say(t) { console.log('SIO ' + t); }
        var s = SocketIO.connect(%s);
        s.on('error', function (d) { say('error ' + (typeof d)); });
        s.on('disconnect', function (d) { say('disconnect ' + d); close(); });
        """ % js("ws://127.0.0.1:%d/chat" % peers.free_port())
        game = Game(self, main_js)
        game.wait_for_said("disconnect null")
        self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
        self.assertEqual(game.said(), ["error string", "disconnect null"])

    def test_a_transport_that_never_opens_reports_error_then_disconnect(self):
        # The handshake is answered, but no transport opens: a session id too long for
        # the transport's url (the client does not connect), or a server that refuses
        # the transport. As for a refused handshake: "error", then "disconnect".
        too_long = "s" * 2100
        rows = [("0.9", "%s:25:60:websocket"), ("1", '{"sid":"%s","upgrades":[],"pingInterval":25000}')]
        for protocol, answer in rows:
            for sid in (too_long, "abc"):
                with self.subTest(protocol=protocol, sid_length=len(sid)):
                    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                             functools.partial(HandshakeOnly, answer % sid))
                    threading.Thread(target=server.serve_forever, daemon=True).start()
                    self.addCleanup(server.server_close)
                    self.addCleanup(server.shutdown)
                    main_js = r"""
                    function say(t) { console.log('SIO ' + t); }
                    var s = SocketIO.connect(%s);
                    s.on('connect', function () { say('connect'); });
                    s.on('error', function (d) { say('error ' + d); });
                    s.on('disconnect', function (d) { say('disconnect ' + d); close(); });
                    """ % js("ws://127.0.0.1:%d/chat" % server.server_address[1])
                    game = Game(self, main_js)
                    self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
                    self.assertEqual(game.said(), ["error Transport could not be started", "disconnect null"])
                    self.assertIn("SocketIO: the transport to 127.0.0.1:%d could not be started"
                                  % server.server_address[1], game.proc.lines)

    def test_a_connect_from_a_failed_handshakes_error_handler_gets_its_own_connection(self):
        # The server refuses the first handshake; the error handler connects to another
        # namespace of the same server. That client gets a handshake and a connection of
        # its own, not a place on the failed one, which ends right after.
        for protocol, _ in GENERATIONS:
            with self.subTest(protocol=protocol):
                server = Server(protocol, refuse_handshakes=1)
                self.addCleanup(server.stop)
                main_js = r"""
                var URL = %s, chat = null;
                function say(t) { console.log('SIO ' + t); }
                var first = SocketIO.connect(URL);
                first.on('error', function () {
                    say('first error');
                    chat = SocketIO.connect(URL + '/chat');
                    chat.on('connect', function () { say('chat connect'); chat.emit('echo', 'again'); });
                    chat.on('echo', function (d) { say('chat echo ' + d); close(); });
                    chat.on('disconnect', function () { say('chat disconnect'); close(); });
                });
                first.on('disconnect', function () { say('first disconnect'); });
                """ % js("ws://127.0.0.1:%d" % server.port)
                game = Game(self, main_js)
                self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
                self.assertEqual(game.said(), ["first error", "first disconnect", "chat connect", 'chat echo "again"'])
                events = server.wait_for(events_named("echo", "/chat"))
                self.assertEqual([e["event"] for e in events][:1], ["refused handshake"])

    def test_what_the_runtime_does_not_speak_is_refused_with_a_line(self):
        main_js = r"""
        function say(t) { console.log('SIO ' + t); }
        var s = SocketIO.connect(%s);
        s.on('connect', function () { say('connect'); });
        s.on('error', function (d) { say('error ' + d); });
        s.on('bin', function (d) { say('bin ' + d); });
        s.on('after', function (d) { say('after ' + d); close(); });
        s.on('disconnect', function (d) { say('disconnect ' + d); close(); });
        """
        # An event with binary data: a line naming it, and the events after it still arrive.
        server = Server("1")
        self.addCleanup(server.stop)
        game = Game(self, main_js % js("ws://127.0.0.1:%d" % server.port))
        game.wait_for_said("connect")
        server.emit("/", "bin", "bytes", binary=True)
        server.emit("/", "after", "text")
        self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
        self.assertEqual(game.said(), ["connect", 'after "text"'])
        self.assertIn('SocketIO: 127.0.0.1:%d sent the event "bin" with binary data, which is not supported: '
                      'dropped' % server.port, game.proc.lines)
        # The same on a namespace beside the root: that namespace's line, and nothing for
        # the root's client.
        server = Server("1")
        self.addCleanup(server.stop)
        game = Game(self, r"""
        function say(t) { console.log('SIO ' + t); }
        var URL = %s, chat = null;
        function watch(s, name) {
            ['error', 'bin', 'disconnect'].forEach(function (e) {
                s.on(e, function (d) { say(name + ' ' + e + ' ' + d); });
            });
        }
        var root = SocketIO.connect(URL);
        watch(root, 'root');
        root.on('connect', function () {
            chat = SocketIO.connect(URL + '/chat');
            watch(chat, 'chat');
            chat.on('connect', function () { say('chat connect'); });
            chat.on('after', function (d) { say('chat after ' + d); close(); });
        });
        """ % js("ws://127.0.0.1:%d" % server.port))
        game.wait_for_said("chat connect")
        server.emit("/chat", "bin", "bytes", binary=True)
        server.emit("/chat", "after", "text")
        self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
        self.assertEqual(game.said(), ["chat connect", 'chat after "text"'])
        self.assertIn('SocketIO: 127.0.0.1:%d sent the event "bin" on /chat with binary data, which is not '
                      'supported: dropped' % server.port, game.proc.lines)
        # A 2.x server puts the root namespace's connect into the handshake answer and
        # never sends it again: the game hears why, not silence.
        server = Server("2")
        self.addCleanup(server.stop)
        game = Game(self, main_js % js("ws://127.0.0.1:%d" % server.port))
        self.assertEqual(game.proc.wait(timeout=RUN_TIMEOUT), 0)
        said = game.said()
        self.assertEqual(len(said), 2, said)
        self.assertTrue(said[0].startswith("error ") and "2.x" in said[0], said)
        self.assertEqual(said[1], "disconnect null")
        self.assertTrue([line for line in game.proc.lines if line.startswith(
            "SocketIO: 127.0.0.1:%d answered the handshake with packets this client cannot read (2:40)" % server.port)],
            game.proc.lines)

    def test_a_relaunch_with_connections_open(self):
        for protocol, leave_reason in GENERATIONS:
            with self.subTest(protocol=protocol):
                server = Server(protocol)
                self.addCleanup(server.stop)
                main_js = r"""
                var files = jsb.FileUtils.getInstance(), mark = files.getWritablePath() + 'relaunched.txt';
                var second = files.isFileExist(mark);
                function say(t) { console.log('SIO ' + t); }
                say(second ? 'second launch' : 'first launch');
                var s = SocketIO.connect(%s);
                s.on('disconnect', function () { say('disconnect event'); });
                s.on('connect', function () {
                    if (!second) { files.writeStringToFile('1', mark); __restartVM(); return; }
                    s.emit('hello');
                });
                s.on('bye', function () { say('bye'); close(); });
                """ % js("ws://127.0.0.1:%d" % server.port)
                game = Game(self, main_js)
                game.wait_for_said("second launch")

                def second_connection(events):
                    joins = [i for i, e in enumerate(events) if e.get("event") == "connection"]
                    return joins[1] if len(joins) > 1 else None

                # The first connection ended; the second one beats: its timer was armed again.
                events = server.wait_for(lambda events: second_connection(events) is not None
                                         and [e for e in events if e.get("event") == "disconnect"]
                                         and events_named("hello")(events)
                                         and heartbeats(events, second_connection(events)) >= 1)
                server.emit("/", "bye")
                game.wait_for_said("bye")
                self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
                said = game.said()
                self.assertEqual(said[0], "first launch")
                # No script ran while the first launch's connection closed.
                self.assertEqual(said[1:], ["second launch", "bye"])
                disconnects = [e["reason"] for e in events if e.get("event") == "disconnect"]
                # The first connection was closed, not dropped for silence.
                self.assertTrue(disconnects and "timeout" not in disconnects[0], disconnects)
                self.assertEqual(len([e for e in events if e.get("event") == "connection"]), 2)

    def test_wrong_calls_are_logged_not_thrown(self):
        main_js = r"""
        function say(t) { console.log('SIO ' + t); }
        SocketIO.connect();
        SocketIO.connect('a', 'b', 'c', 'd');
        say('close gives ' + SocketIO.close());
        SocketIO.close(1);
        var s = SocketIO.connect('ws://127.0.0.1:1');
        s.send();
        s.emit();
        s.disconnect(1);
        s.on('x');
        SocketIO.prototype.send.call({}, 'x');
        say('done');
        close();
        """
        game = Game(self, main_js)
        game.wait_for_said("done")
        self.assertEqual(game.proc.wait(timeout=EXIT_TIMEOUT), 0)
        self.assertEqual(game.said(), ["close gives undefined", "done"])
        path = "scripting/js-bindings/manual/jsb_socketio"
        expected = [
            "E/jswrapper (359): [ERROR] (%s, 359): JSB SocketIO.connect: Wrong number of arguments" % path,
            "E/jswrapper (362): [ERROR] Failed to invoke SocketIO_connect, location: %s:362" % path,
            "E/jswrapper (374): [ERROR] (%s, 374): Wrong number of arguments: 1, expected: 0" % path,
            "E/jswrapper (377): [ERROR] Failed to invoke SocketIO_close, location: %s:377" % path,
            "E/jswrapper (210): [ERROR] (%s, 210): Wrong number of arguments: 0, expected: 1" % path,
            "E/jswrapper (213): [ERROR] Failed to invoke SocketIO_send, location: %s:213" % path,
            "E/jswrapper (247): [ERROR] (%s, 247): Wrong number of arguments: 0, expected: 2" % path,
            "E/jswrapper (264): [ERROR] (%s, 264): Wrong number of arguments: 1, expected: 0" % path,
            "E/jswrapper (288): [ERROR] (%s, 288): Wrong number of arguments: 1, expected: 2" % path,
            "E/jswrapper (210): SocketIO_send : Invalid Native Object",
        ]
        for line in expected:
            self.assertTrue(any(line in got for got in game.proc.lines), "missing log line: " + line)


if __name__ == "__main__":
    unittest.main()

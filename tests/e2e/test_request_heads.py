"""Script strings that reach a request head, as one table over every entry that builds a
request (WebSocket, XMLHttpRequest, SocketIO, jsb.Downloader, jsb.loadImage, a
hot-update manifest), run by one game against a raw peer (tests/peers/head_peer.py)
that keeps every byte each connection sends. Each row has a port of its own, so what
arrives there is the row's. For each row the test checks the events the script heard,
the refusal line in the game's log, and the bytes on the wire: nothing at all for a
refused request; otherwise exactly one request head (no second one made of a body after
a wrong length or of injected lines), holding the lines it must and none it must not.
Requests for another host than 127.0.0.1 go to a catch-all port of the same peer
(libcurl's ALL_PROXY), which must get nothing: a Socket.IO url without a host was once
sent to the host "socket.io"."""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
sys.path.insert(0, HERE)
sys.path.insert(0, PEERS)
import orvel_x11 as x11  # noqa: E402
from head_peer import HeadPeer, split_requests  # noqa: E402

RUN_TIMEOUT = 120
# How long the game waits for its rows before it says which are left and quits.
GIVE_UP_MS = 60000
# How long the peer's connections get to end once the game has quit.
CLOSE_WAIT = 10
PORT = "{port}"  # stands for the row's port in urls and expected bytes

GAME_JS = r"""
var ROWS = %(rows)s, GIVE_UP_MS = %(give_up)d;
var left = ROWS.length, kept = [], over = false;
var files = jsb.FileUtils.getInstance();
function say(row, t) { console.log('ROW ' + row.name + ' ' + t); }
function finished(row) {
    if (row.finished) return;
    row.finished = true;
    say(row, 'end');
    if (--left === 0 && !over) { over = true; close(); }
}
var entries = {
    ws: function (row) {
        var ws = 'protocols' in row ? new WebSocket(row.url, row.protocols) : new WebSocket(row.url);
        kept.push(ws);
        ws.onopen = function () { say(row, 'open'); ws.close(); };
        ws.onerror = function () { say(row, 'error'); };
        ws.onclose = function () { say(row, 'close'); finished(row); };
    },
    xhr: function (row) {
        var x = new XMLHttpRequest();
        kept.push(x);
        x.open(row.method || 'POST', row.url);
        (row.headers || []).forEach(function (h) { x.setRequestHeader(h[0], h[1]); });
        if (row.mime) x.overrideMimeType(row.mime);
        x.onload = function () { say(row, 'load ' + x.status); };
        x.onerror = function () { say(row, 'error'); };
        x.onloadend = function () { finished(row); };
        x.send(row.body);
    },
    sio: function (row) {
        var s = SocketIO.connect(row.url);
        kept.push(s);
        s.on('connect', function () { say(row, 'connect'); });
        s.on('error', function () { say(row, 'error'); });
        s.on('disconnect', function () { say(row, 'disconnect'); finished(row); });
    },
    dl: function (row) {
        var d = new jsb.Downloader();
        kept.push(d);
        d.setOnFileTaskSuccess(function () { say(row, 'done'); finished(row); });
        d.setOnTaskError(function () { say(row, 'error'); finished(row); });
        d.createDownloadFileTask(row.url, files.getWritablePath() + row.name + '.bin', row.name);
    },
    img: function (row) {
        jsb.loadImage(row.url, function (image) {
            say(row, image && image.width ? 'image' : 'no image');
            finished(row);
        });
    },
    hot: function (row) {
        var folder = files.getWritablePath() + row.name + '/';
        files.createDirectory(folder);
        files.writeStringToFile(JSON.stringify({packageUrl: row.url, remoteManifestUrl: row.url, version: '1.0',
                                                assets: {}}), folder + 'project.manifest');
        var am = new jsb.AssetsManager(folder + 'project.manifest', folder + 'storage');
        kept.push(am);
        am.setEventCallback(function (e) {
            var code = e.getEventCode();
            say(row, 'event ' + code);
            if ([0, 1, 2, 4, 8, 9].indexOf(code) >= 0) finished(row);
        });
        am.checkUpdate();
    }
};
ROWS.forEach(function (row) { entries[row.entry](row); });
function gameTick(ms) {
    if (over || ms < GIVE_UP_MS) return;
    over = true;
    ROWS.forEach(function (row) { if (!row.finished) say(row, 'unfinished'); });
    close();
}
"""

WS_LOG = "E/WebSocket (%d): "


def ws_url_refused(reason):
    return WS_LOG % 1090 + "Url holds %s; not connecting to ws://127.0.0.1:{port}" % reason


def ws_protocol_refused(shown):
    return WS_LOG % 1091 + 'Subprotocol "%s" is not a token; not connecting to ws://127.0.0.1:{port}' % shown


def ws_protocol_repeated(shown):
    return WS_LOG % 1092 + 'Subprotocol "%s" is offered twice; not connecting to ws://127.0.0.1:{port}' % shown


XHR_CR_LF_NUL = 'E/jswrapper (862): XMLHttpRequest.setRequestHeader: CR, LF or NUL in the name or value of "%s": refused'
XHR_FRAMING = 'E/jswrapper (861): XMLHttpRequest.setRequestHeader: "%s" frames the request and is set by the client: refused'
XHR_NOT_A_NAME = 'E/jswrapper (860): XMLHttpRequest.setRequestHeader: "%s" is not a header name: refused'
XHR_FAILED = "D/jswrapper (444): Response failed, error buffer: %s"
XHR_HEAD_TOO_LARGE = 'Request header "%s" makes the request head larger than 1048576 bytes: refused'
CURL_BAD_URL = "URL using bad/illegal format or missing URL"


def sio_refused(shown, reason):
    return "SocketIO: not connecting to %s: the url %s" % (shown, reason)


def row(name, entry, events, line=None, wire=None, **request):
    """One case: what the script does (entry and its arguments), the events it must
    hear, the log line it must print, and the wire: None for nothing at all, else a
    dict of `present` and `absent` byte strings of the one request head and the
    `body` that must follow it."""
    return dict(request, name=name, entry=entry, events=events, line=line, wire=wire)


def sent(present=(), absent=(), body=b""):
    return {"present": list(present), "absent": list(absent), "body": body}


WS_REFUSED = ["error", "close"]
WS_OPENED = ["open", "close"]
LOADED = ["load 200"]
SIO_REFUSED = ["error", "disconnect"]
BODY = "hello"
SMUGGLED = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
WS_BASE = "ws://127.0.0.1:{port}"
HTTP_BASE = "http://127.0.0.1:{port}"


def framing(header, value, body=BODY):
    """A header that frames the request: refused, and the request goes with the
    client's own framing (one request, the whole body, its true length)."""
    return row("xhr-framing-" + header.lower(), "xhr", LOADED, XHR_FRAMING % header,
               sent(present=[b"\r\nContent-Length: %d\r\n" % len(body)],
                    absent=[("\r\n%s: %s\r\n" % (header, value)).encode()], body=body.encode()),
               url=HTTP_BASE + "/p", headers=[[header, value]], body=body)


ROWS = [
    # WebSocket: subprotocol names are tokens, each offered once.
    row("ws-protocol-crlf", "ws", WS_REFUSED, ws_protocol_refused(r"b\r\nX-Evil: r2\r\n\r\nGET /x"),
        url=WS_BASE + "/p", protocols=["a", "b\r\nX-Evil: r2\r\n\r\nGET /x"]),
    row("ws-protocol-nul", "ws", WS_REFUSED, ws_protocol_refused(r"a\0b"), url=WS_BASE + "/p", protocols=["a\0b"]),
    row("ws-protocol-space", "ws", WS_REFUSED, ws_protocol_refused("a b"), url=WS_BASE + "/p", protocols=["a b"]),
    row("ws-protocol-comma", "ws", WS_REFUSED, ws_protocol_refused("a,b"), url=WS_BASE + "/p", protocols=["a,b"]),
    row("ws-protocol-empty", "ws", WS_REFUSED, ws_protocol_refused(""), url=WS_BASE + "/p", protocols=[""]),
    row("ws-protocol-twice", "ws", WS_REFUSED, ws_protocol_repeated("chat"), url=WS_BASE + "/p",
        protocols=["chat", "x", "chat"]),
    # WebSocket: urls with control characters, NUL or a space.
    row("ws-query-crlf", "ws", WS_REFUSED, ws_url_refused("a control character"),
        url=WS_BASE + "/p?q=a\r\nX-Evil: 2"),
    row("ws-path-crlf", "ws", WS_REFUSED, ws_url_refused("a control character"),
        url=WS_BASE + "/p\r\nX-Evil: 2"),
    row("ws-path-nul", "ws", WS_REFUSED, ws_url_refused("a NUL byte"), url=WS_BASE + "/p\0cut"),
    row("ws-path-space", "ws", WS_REFUSED, ws_url_refused("a space"), url=WS_BASE + "/a b"),
    row("ws-query-tab", "ws", WS_REFUSED, ws_url_refused("a control character"), url=WS_BASE + "/p?q=\t"),
    # WebSocket: what the handshake says of the url.
    row("ws-host-port", "ws", WS_OPENED, None,
        sent(present=[b"GET /p?q=1 HTTP/1.1\r\n", b"\r\nHost: 127.0.0.1:{port}\r\n",
                      b"\r\nSec-WebSocket-Protocol: chat,superchat\r\n"]),
        url=WS_BASE + "/p?q=1", protocols=["chat", "superchat"]),
    row("ws-fragment", "ws", WS_OPENED, None, sent(present=[b"GET /p HTTP/1.1\r\n"], absent=[b"frag"]),
        url=WS_BASE + "/p#frag"),
    row("ws-user-info", "ws", WS_OPENED, None,
        sent(present=[b"GET / HTTP/1.1\r\n", b"\r\nHost: 127.0.0.1:{port}\r\n"], absent=[b"secret"]),
        url="ws://user:secret@127.0.0.1:{port}/"),

    # XMLHttpRequest: headers that frame the request are the client's.
    row("xhr-framing-smuggle", "xhr", LOADED, XHR_FRAMING % "Content-Length",
        sent(present=[b"\r\nContent-Length: %d\r\n" % len(SMUGGLED)], absent=[b"\r\nContent-Length: 0\r\n"],
             body=SMUGGLED.encode()),
        url=HTTP_BASE + "/p", headers=[["Content-Length", "0"]], body=SMUGGLED),
    framing("Content-Length", "100"),
    framing("Transfer-Encoding", "chunked"),
    framing("Connection", "close"),
    framing("Keep-Alive", "timeout=5"),
    framing("Upgrade", "h2c"),
    framing("TE", "trailers"),
    framing("Trailer", "X-T"),
    framing("Expect", "100-continue"),
    row("xhr-framing-case", "xhr", LOADED, XHR_FRAMING % "content-LENGTH",
        sent(present=[b"\r\nContent-Length: 5\r\n"], absent=[b"\r\ncontent-LENGTH: 0\r\n"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["content-LENGTH", "0"]], body=BODY),
    # XMLHttpRequest: header names are tokens; an empty value is sent.
    row("xhr-name-colon", "xhr", LOADED, XHR_NOT_A_NAME % "X-B: X-Evil",
        sent(absent=[b"X-Evil", b"X-B"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["X-B: X-Evil", "v"]], body=BODY),
    row("xhr-name-space", "xhr", LOADED, XHR_NOT_A_NAME % "X B",
        sent(absent=[b"X B"], body=BODY.encode()), url=HTTP_BASE + "/p", headers=[["X B", "v"]], body=BODY),
    row("xhr-name-empty", "xhr", LOADED, XHR_NOT_A_NAME % "",
        sent(absent=[b"\r\n: v\r\n"], body=BODY.encode()), url=HTTP_BASE + "/p", headers=[["", "v"]], body=BODY),
    row("xhr-empty-value", "xhr", LOADED, None,
        sent(present=[b"\r\nX-Empty:\r\n", b"\r\nX-Blank:\r\n", b"\r\nX-Padded: v\r\n"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["X-Empty", ""], ["X-Blank", " \t "], ["X-Padded", "  v "]], body=BODY),
    # XMLHttpRequest: a name set again in another case is the same header, its values
    # joined under the first spelling; headers go in the order first set.
    row("xhr-name-case", "xhr", LOADED, None,
        sent(present=[b"\r\nX-Z: 1\r\nX-D: 1,2,3\r\nX-A: 2\r\n"], absent=[b"\r\nx-d:"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["X-Z", "1"], ["X-D", "1"], ["x-d", "2"], ["X-A", "2"], ["X-D", "3"]],
        body=BODY),
    # A head larger than the client can write names the request's header, and nothing goes out.
    row("xhr-value-huge", "xhr", ["error"], XHR_FAILED % XHR_HEAD_TOO_LARGE % "X-Big",
        url=HTTP_BASE + "/p", headers=[["X-Big", "b" * (1 << 20)]], body=BODY),
    # XMLHttpRequest, right before: values with CR, LF or NUL; the headers a browser
    # forbids but a game may set; the url, the method and the mime type.
    row("xhr-value-crlf", "xhr", LOADED, XHR_CR_LF_NUL % "X-A", sent(absent=[b"X-Evil", b"X-A"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["X-A", "v\r\nX-Evil: 1"]], body=BODY),
    row("xhr-value-nul", "xhr", LOADED, XHR_CR_LF_NUL % "X-A", sent(absent=[b"X-A", b"cut"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["X-A", "v\0cut"]], body=BODY),
    row("xhr-browser-forbidden", "xhr", LOADED, None,
        sent(present=[b"\r\nHost: game.test\r\n", b"\r\nCookie: a=1\r\n", b"\r\nOrigin: http://game.test\r\n",
                      b"\r\nReferer: http://game.test/\r\n"], body=BODY.encode()),
        url=HTTP_BASE + "/p", headers=[["Host", "game.test"], ["Cookie", "a=1"], ["Origin", "http://game.test"],
                                       ["Referer", "http://game.test/"]], body=BODY),
    row("xhr-url-crlf", "xhr", ["error"], XHR_FAILED % CURL_BAD_URL, url=HTTP_BASE + "/p?q=a\r\nX-Evil: 1"),
    row("xhr-url-space", "xhr", ["error"], XHR_FAILED % CURL_BAD_URL, url=HTTP_BASE + "/a b"),
    row("xhr-url-nul", "xhr", ["error"], XHR_FAILED % "Request URL contains NUL: refused", url=HTTP_BASE + "/p\0cut"),
    row("xhr-method-crlf", "xhr", ["error"], XHR_FAILED % "Unsupported request method",
        url=HTTP_BASE + "/p", method="GET /x HTTP/1.1\r\nX-Evil: 1\r\n"),
    row("xhr-mime-type", "xhr", LOADED, None, sent(absent=[b"X-Evil"], body=BODY.encode()),
        url=HTTP_BASE + "/p", mime="text/plain\r\nX-Evil: 1", body=BODY),

    # SocketIO: a url without a host, or with control characters, NUL or a space.
    row("sio-no-host", "sio", SIO_REFUSED, sio_refused("http://", "names no host"), url="http://"),
    row("sio-empty-host", "sio", SIO_REFUSED, sio_refused("http://", "names no host"), url="http:///x"),
    row("sio-path-crlf", "sio", SIO_REFUSED, sio_refused("http://127.0.0.1:{port}", "holds a control character"),
        url=HTTP_BASE + "/chat\r\nX-Evil: 1"),
    row("sio-query-crlf", "sio", SIO_REFUSED, sio_refused("http://127.0.0.1:{port}", "holds a control character"),
        url=HTTP_BASE + "/?q=a\r\nX-Evil: 1"),
    row("sio-path-nul", "sio", SIO_REFUSED, sio_refused("http://127.0.0.1:{port}", "holds a NUL byte"),
        url=HTTP_BASE + "/chat\0cut"),
    row("sio-path-space", "sio", SIO_REFUSED, sio_refused("http://127.0.0.1:{port}", "holds a space"),
        url=HTTP_BASE + "/ch at"),

    # libcurl's other users, right before: it refuses such urls itself.
    row("dl-url-crlf", "dl", ["error"], url=HTTP_BASE + "/f?q=a\r\nX-Evil: 1"),
    row("dl-url-space", "dl", ["error"], url=HTTP_BASE + "/a b"),
    row("img-url-crlf", "img", ["no image"], url=HTTP_BASE + "/i.png?q=a\r\nX-Evil: 1"),
    row("img-url-space", "img", ["no image"], url=HTTP_BASE + "/a b.png"),
    row("hot-manifest-url-crlf", "hot", ["event 1"], url=HTTP_BASE + "/project.manifest?q=a\r\nX-Evil: 1"),
]


def with_port(value, port):
    if isinstance(value, bytes):
        return value.replace(PORT.encode(), str(port).encode())
    return value.replace(PORT, str(port))


class RequestHeadTest(unittest.TestCase):
    def test_script_strings_in_request_heads(self):
        peer = HeadPeer()
        self.addCleanup(peer.stop)
        ports = {r["name"]: peer.listen() for r in ROWS}
        catch_all = peer.listen()
        script_rows = []
        for r in ROWS:
            script_row = {k: v for k, v in r.items() if k not in ("events", "line", "wire")}
            script_row["url"] = with_port(r["url"], ports[r["name"]])
            script_rows.append(script_row)
        main_js = GAME_JS % {"rows": json.dumps(script_rows), "give_up": int(x11.scaled(GIVE_UP_MS))}
        proc = self.start_game(main_js, "http://127.0.0.1:%d" % catch_all)
        self.assertEqual(proc.wait(timeout=RUN_TIMEOUT), 0, "\n".join(proc.lines[-40:]))
        peer.wait_until_closed(x11.scaled(CLOSE_WAIT))

        said = {}
        for text in x11.js_output(proc.lines):
            if text.startswith("ROW "):
                name, _, event = text[4:].partition(" ")
                said.setdefault(name, []).append(event)
        log = "\n".join(proc.lines)
        problems = []
        for r in ROWS:
            port = ports[r["name"]]
            found = self.check_row(r, port, said.get(r["name"], []), log, peer.received(port))
            if found:
                problems.append("%s: %s" % (r["name"], "; ".join(found)))
        strays = peer.received(catch_all)
        if strays:
            problems.append("requests for other hosts reached the catch-all port: %r" % strays)
        self.assertFalse(problems, "\n".join(problems))

    def start_game(self, main_js, proxy):
        """x11.start_game, with requests for other hosts sent to the proxy (libcurl reads
        ALL_PROXY; libwebsockets reads only http_proxy, left out)."""
        temporary = tempfile.TemporaryDirectory()
        self.addCleanup(temporary.cleanup)
        folder = temporary.name
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), ALL_PROXY=proxy,
                   NO_PROXY="127.0.0.1,localhost")
        for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"):
            env.pop(name, None)
        argv = x11.install_game(folder, {"jsb-adapter/jsb-builtin.js": "// nothing to adapt", "main.js": main_js})
        proc = x11.Process(argv, env=env, cwd=folder)
        self.addCleanup(proc.kill)
        return proc

    @staticmethod
    def check_row(r, port, events, log, connections):
        found = []
        if events != r["events"] + ["end"]:
            found.append("the script heard %s, not %s" % (events, r["events"]))
        if r["line"] and with_port(r["line"], port) not in log:
            found.append("no line %r" % with_port(r["line"], port))
        wire = r["wire"]
        if wire is None:
            if connections:
                found.append("refused, yet the peer got %r" % connections)
            return found
        if len(connections) != 1:
            return found + ["%d connections, not one: %r" % (len(connections), connections)]
        requests, rest = split_requests(connections[0])
        if len(requests) != 1 or rest:
            return found + ["not one request: %r" % connections[0]]
        head, body = requests[0]
        for text in wire["present"]:
            if with_port(text, port) not in head:
                found.append("%r is not in the head %r" % (with_port(text, port), head))
        for text in wire["absent"]:
            if with_port(text, port) in head:
                found.append("%r is in the head %r" % (with_port(text, port), head))
        if not head.startswith(b"GET ") and body != wire["body"]:
            found.append("the body is %r, not %r" % (body, wire["body"]))
        return found


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""HTTP handlers for network tests (standard library only), one server per process.

Binds 127.0.0.1 on a free port, prints the port on its first line of output, and stops
on SIGTERM, when its parent process goes away, or after --lifetime seconds. Every
request is recorded (method, path, header lines, body) for /__log.

  /echo[...]            any method: 200 with JSON {method, path, headers, body (latin-1
                        text), body_length, content_length}
  /slow?ms=N            the answer ("slow") after N ms
  /stall?ms=N           reads the request, answers nothing, closes after N ms
  /status?code=N[&reason=TEXT][&version=HTTP/1.1]
                        that raw status line (no reason text when none is given), a
                        short text/plain body "status N"
  /dup-headers          "Content-Type: text/plain" and then "content-type: x/y"
  /cut                  announces 1000 body bytes, sends 10, closes the connection
  /bytes?n=N            N bytes of a fixed pattern (byte i is i*7 mod 251)
  /header-bytes?n=N     header lines totalling about N bytes, empty body
  /header-line?n=N      one header line of N bytes (its CR LF included), empty body
  /redirect?to=URL[&code=302]
                        a redirect to URL (any scheme)
  /coded?n=N&coding=C[&cut=K][&trail=T]
                        N bytes of a 16-byte text line repeated, sent with Content-Encoding
                        gzip, deflate (a zlib stream) or raw-deflate (announced as deflate),
                        less its last K coded bytes, then T bytes of garbage; the
                        Content-Length is always what is sent (coded bodies of many MiB
                        are made in well under a second, and kept)
  /content-length?value=V&n=N
                        that raw Content-Length value ("1e3", "0x10", ...) with N body
                        bytes, then the connection closes
  /answer?case=NAME[&hop=I]
                        a hostile answer of the ANSWERS table, written byte for byte (to
                        HEAD without its bodies), then the connection closes: lengths
                        that are no plain number, past 64 bits or differ, interim
                        answers, redirects and trailers with such lengths or codings,
                        gzip members and bytes after a gzip stream, a JSON body after a
                        byte order mark; a case
                        that redirects goes on at hop I + 1
  /bomb?layers=L        a gzip stream of zeros that never ends (it inflates past any
                        body cap), coded L times more with gzip: a few KiB on the wire
  /endless?ms=N         a chunked body that never ends: a small chunk every N ms, until
                        the client goes away (or a few minutes pass); /__endless tells
                        how many such answers are still being written, /__endless?paths=1
                        their request paths (a JSON list)
  /__log                the recorded requests as JSON (this one is not recorded)
  /__reset              forgets the record
"""
import argparse
import json
import struct
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CUT_ANNOUNCED = 1000
CUT_SENT = 10
HEADER_LINE_BYTES = 100
PARENT_POLL_SECONDS = 0.5
CODED_LINE = b"compressed text\n"
CODED_CHUNK = CODED_LINE * (1 << 16)  # 1 MiB of whole lines
GARBAGE = b"not part of the coded stream"

lock = threading.Lock()
record = []
coded_cache = {}
endless_paths = []  # of the answers still being written
ENDLESS_LIMIT_SECONDS = 300
# A gzip stream of zeros, left open: each block inflates to 1 MiB; 2100 of them go past
# the largest body a client holds.
BOMB_ZEROS_MIB = 2100


def gzip_member(data):
    coder = zlib.compressobj(9, zlib.DEFLATED, zlib.MAX_WBITS + 16)
    return coder.compress(data) + coder.flush()


def head(status, *lines):
    return ("HTTP/1.1 %s\r\n" % status + "".join(line + "\r\n" for line in lines) + "\r\n").encode("latin-1")


FIVE = b"abcde"
GZIP_FIVE = gzip_member(FIVE)
BOM_JSON = b"\xef\xbb\xbf" + b'{"a": "\xc3\xa9"}'
NEXT_HOP = "{next}"  # replaced by the path of the case's next hop

# Hostile answers by name: each hop a list of pieces, ("head", bytes) or ("body", bytes);
# HEAD gets the heads only. Every answer closes its connection.
ANSWERS = {
    "length-1e3": [[("head", head("200 OK", "Content-Length: 1e3")), ("body", b"x" * 1000)]],
    "length-0x10": [[("head", head("200 OK", "Content-Length: 0x10")), ("body", b"x" * 16)]],
    "length-5-then-6": [[("head", head("200 OK", "Content-Length: 5", "Content-Length: 6")), ("body", b"abcdef")]],
    "length-5,6": [[("head", head("200 OK", "Content-Length: 5, 6")), ("body", b"abcdef")]],
    "length-5,5": [[("head", head("200 OK", "Content-Length: 5, 5")), ("body", FIVE)]],
    "length-5-then-5": [[("head", head("200 OK", "Content-Length: 5", "Content-Length: 05")), ("body", FIVE)]],
    "length-5,,5": [[("head", head("200 OK", "Content-Length: 5,,5")), ("body", FIVE)]],
    "length--3": [[("head", head("200 OK", "Content-Length: -3")), ("body", FIVE)]],
    # Lengths past what a signed 64-bit count holds (2^63, 2^64, twenty nines).
    "length-two-to-63": [[("head", head("200 OK", "Content-Length: 9223372036854775808")), ("body", FIVE)]],
    "length-two-to-64": [[("head", head("200 OK", "Content-Length: 18446744073709551616")), ("body", FIVE)]],
    "length-20-nines": [[("head", head("200 OK", "Content-Length: " + "9" * 20)), ("body", FIVE)]],
    "redirect-with-length-1e3": [
        [("head", head("302 Found", "Location: " + NEXT_HOP, "Content-Length: 1e3", "Connection: close")),
         ("body", b"r" * 1000)],
        [("head", head("200 OK", "Content-Length: 5")), ("body", FIVE)]],
    "redirect-308-with-length--3": [
        [("head", head("308 Permanent Redirect", "Location: " + NEXT_HOP, "Content-Length: -3")), ("body", b"xyz")],
        [("head", head("200 OK", "Content-Length: 5")), ("body", FIVE)]],
    "redirect-with-br": [
        [("head", head("302 Found", "Location: " + NEXT_HOP, "Content-Encoding: br", "Content-Length: 4")),
         ("body", b"\x0b\x01\x80\x03")],
        [("head", head("200 OK", "Content-Length: 5")), ("body", FIVE)]],
    "interim-100": [[("head", head("100 Continue", "Content-Length: 0x10")),
                     ("head", head("200 OK", "Content-Length: 5")), ("body", FIVE)]],
    "interim-103": [[("head", head("103 Early Hints", "Link: </style.css>; rel=preload", "Content-Length: 1e3",
                                   "Content-Encoding: br")),
                     ("head", head("200 OK", "Content-Length: 5")), ("body", FIVE)]],
    "trailers": [[("head", head("200 OK", "Transfer-Encoding: chunked", "Trailer: Content-Length, Content-Encoding")),
                  ("body", b"5\r\nabcde\r\n0\r\nContent-Length: 1e3\r\nContent-Encoding: br\r\n\r\n")]],
    "coding-br": [[("head", head("200 OK", "Content-Encoding: br", "Content-Length: 9")),
                   ("body", b"\x0b\x02\x80abcde\x03")]],
    "six-codings": [[("head", head("200 OK", "Content-Encoding: gzip, gzip, gzip", "Content-Encoding: gzip, gzip, gzip",
                                   "Content-Length: %d" % len(GZIP_FIVE))), ("body", GZIP_FIVE)]],
    "gzip-members": [[("head", head("200 OK", "Content-Encoding: gzip", "Content-Length: %d"
                                    % len(gzip_member(b"ab") + gzip_member(b"") + gzip_member(b"cde")))),
                      ("body", gzip_member(b"ab") + gzip_member(b"") + gzip_member(b"cde"))]],
    "gzip-then-crlf": [[("head", head("200 OK", "Content-Encoding: gzip", "Content-Length: %d" % (len(GZIP_FIVE) + 2))),
                        ("body", GZIP_FIVE + b"\r\n")]],
    "gzip-then-zeros": [[("head", head("200 OK", "Content-Encoding: gzip",
                                       "Content-Length: %d" % (len(GZIP_FIVE) + 512))),
                         ("body", GZIP_FIVE + b"\0" * 512)]],
    "gzip-then-half-member": [[("head", head("200 OK", "Content-Encoding: gzip",
                                             "Content-Length: %d" % (len(GZIP_FIVE) + 10))),
                               ("body", GZIP_FIVE + GZIP_FIVE[:10])]],
    "json-after-bom": [[("head", head("200 OK", "Content-Type: application/json",
                                      "Content-Length: %d" % len(BOM_JSON))), ("body", BOM_JSON)]],
}


def raw_deflate(n):
    """Raw deflate data of n bytes of CODED_LINE repeated. Each full MiB is compressed once:
    after a full flush the coder starts afresh, so the same bytes code the same way and
    the blocks can be repeated; a fresh coder ends the stream."""
    coder = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    block = coder.compress(CODED_CHUNK) + coder.flush(zlib.Z_FULL_FLUSH)
    last = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    tail = last.compress(CODED_CHUNK[:n % len(CODED_CHUNK)]) + last.flush()
    return block * (n // len(CODED_CHUNK)) + tail


def bomb(layers):
    key = ("bomb", layers)
    with lock:
        if key in coded_cache:
            return coded_cache[key]
    coder = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    block = coder.compress(b"\0" * (1 << 20)) + coder.flush(zlib.Z_FULL_FLUSH)
    data = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + block * BOMB_ZEROS_MIB
    for _ in range(layers):
        data = gzip_member(data)
    with lock:
        coded_cache[key] = data
    return data


def checksum(n, function, start):
    value = start
    for _ in range(n // len(CODED_CHUNK)):
        value = function(CODED_CHUNK, value)
    return function(CODED_CHUNK[:n % len(CODED_CHUNK)], value)


def coded(n, coding):
    key = (n, coding)
    with lock:
        if key in coded_cache:
            return coded_cache[key]
    data = raw_deflate(n)
    if coding == "gzip":
        data = (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + data +
                struct.pack("<II", checksum(n, zlib.crc32, 0), n & 0xFFFFFFFF))
    elif coding == "deflate":
        data = b"\x78\xda" + data + struct.pack(">I", checksum(n, zlib.adler32, 1))
    with lock:
        coded_cache[key] = data
    return data


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "orvel-test-peer"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def __getattr__(self, name):
        # Any method name (PATCH, OPTIONS, custom ones) is served the same way.
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, code, body=b"", headers=(("Content-Type", "text/plain"),)):
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, text):
        self.wfile.write(text.encode("latin-1"))
        self.wfile.flush()

    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/__log":
            with lock:
                data = json.dumps(record).encode()
            return self.answer(200, data, (("Content-Type", "application/json"),))
        if url.path == "/__reset":
            with lock:
                record.clear()
            return self.answer(200, b"ok")
        if url.path == "/__endless":
            with lock:
                paths = list(endless_paths)
            if "paths" in query:
                return self.answer(200, json.dumps(paths).encode(), (("Content-Type", "application/json"),))
            return self.answer(200, str(len(paths)).encode())
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("latin-1")}
        with lock:
            record.append(entry)
        route = getattr(self, "route_" + url.path.strip("/").replace("-", "_"), None)
        if url.path.startswith("/echo"):
            route = self.route_echo
        if route is None:
            return self.answer(404, b"no such route\n")
        return route(query, entry, body)

    def route_echo(self, query, entry, body):
        out = dict(entry)
        out["body_length"] = len(body)
        out["content_length"] = self.headers.get("Content-Length")
        return self.answer(200, json.dumps(out).encode(), (("Content-Type", "application/json"),))

    def route_slow(self, query, entry, body):
        time.sleep(int(query.get("ms", "1000")) / 1000.0)
        return self.answer(200, b"slow")

    def route_stall(self, query, entry, body):
        time.sleep(int(query.get("ms", "5000")) / 1000.0)
        self.close_connection = True

    def route_status(self, query, entry, body):
        code = int(query.get("code", "200"))
        reason = query.get("reason")
        version = query.get("version", "HTTP/1.1")
        text = ("status %d" % code).encode()
        line = "%s %d%s\r\n" % (version, code, " " + reason if reason is not None else "")
        self.raw(line + "Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(text))
        self.wfile.write(text)

    def route_dup_headers(self, query, entry, body):
        text = b"two content types"
        self.raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-type: x/y\r\n"
                 "Content-Length: %d\r\n\r\n" % len(text))
        self.wfile.write(text)

    def route_cut(self, query, entry, body):
        self.raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % CUT_ANNOUNCED)
        self.wfile.write(b"x" * CUT_SENT)
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def route_bytes(self, query, entry, body):
        n = int(query.get("n", "256"))
        # The pattern repeats every 251 bytes: built once, then repeated (large bodies too).
        period = bytes((i * 7) % 251 for i in range(251))
        data = (period * (n // 251 + 1))[:n]
        return self.answer(200, data, (("Content-Type", "application/octet-stream"),))

    def route_header_bytes(self, query, entry, body):
        n = int(query.get("n", "1024"))
        self.send_response(200)
        value = "v" * (HEADER_LINE_BYTES - len("X-Filler-0000000: \r\n"))
        for i in range(max(1, n // HEADER_LINE_BYTES)):
            self.send_header("X-Filler-%07d" % i, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_header_line(self, query, entry, body):
        n = int(query.get("n", "1024"))
        name = "X-Long: "
        self.raw("HTTP/1.1 200 OK\r\n%s%s\r\nContent-Length: 0\r\n\r\n" % (name, "v" * max(0, n - len(name) - 2)))

    def route_coded(self, query, entry, body):
        coding = query.get("coding", "gzip")
        data = coded(int(query.get("n", "1000")), coding)
        cut = int(query.get("cut", "0"))
        data = (data[:-cut] if cut > 0 else data) + GARBAGE[:int(query.get("trail", "0"))]
        name = "deflate" if coding == "raw-deflate" else coding
        return self.answer(200, data, (("Content-Type", "text/plain"), ("Content-Encoding", name)))

    def route_content_length(self, query, entry, body):
        n = int(query.get("n", "0"))
        self.raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %s\r\nConnection: close\r\n\r\n"
                 % query.get("value", ""))
        self.wfile.write(b"x" * n)
        self.wfile.flush()
        self.close_connection = True

    def route_answer(self, query, entry, body):
        name = query.get("case", "")
        hop = int(query.get("hop", "0"))
        if name not in ANSWERS or hop >= len(ANSWERS[name]):
            return self.answer(404, b"no such answer\n")
        following = "/answer?case=%s&hop=%d" % (urllib.parse.quote(name), hop + 1)
        for kind, data in ANSWERS[name][hop]:
            if kind == "head":
                self.wfile.write(data.replace(NEXT_HOP.encode(), following.encode()))
            elif self.command != "HEAD":
                self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def route_bomb(self, query, entry, body):
        data = bomb(int(query.get("layers", "1")))
        codings = ", ".join(["gzip"] * (int(query.get("layers", "1")) + 1))
        self.raw("HTTP/1.1 200 OK\r\nContent-Encoding: %s\r\nContent-Length: %d\r\n\r\n" % (codings, len(data)))
        if self.command != "HEAD":
            self.wfile.write(data)
        self.close_connection = True

    def route_endless(self, query, entry, body):
        pause = int(query.get("ms", "20")) / 1000.0
        self.raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")
        self.close_connection = True
        with lock:
            endless_paths.append(self.path)
        try:
            deadline = time.monotonic() + ENDLESS_LIMIT_SECONDS
            while time.monotonic() < deadline:
                self.wfile.write(b"10\r\nendless body...\n\r\n")
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass  # the client went away
        finally:
            with lock:
                endless_paths.remove(self.path)

    def route_redirect(self, query, entry, body):
        code = int(query.get("code", "302"))
        return self.answer(code, b"", (("Location", query.get("to", "/echo")),))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that went away first (time-outs, aborts) is part of the tests.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)

    parent = os.getppid()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, daemon=True).start()
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline and os.getppid() == parent:
        stop.wait(PARENT_POLL_SECONDS)
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())

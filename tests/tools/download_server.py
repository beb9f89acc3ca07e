#!/usr/bin/python3
"""Loopback HTTP(S) server for the downloader tests.

Serves files of one folder under several behaviours chosen by the first path part:
  /files/NAME        byte ranges ("Accept-Ranges: bytes", "Range: bytes=N-"), a strong
                     ETag (from the bytes) and Last-Modified; If-Range as RFC 9110 says:
                     a range only while the tag or date it names is the file's
  /plain/NAME        no ranges: no Accept-Ranges, ETag or Last-Modified; Range ignored
  /weak/NAME         like /files with a weak ETag and no Last-Modified
  /lastmod/NAME      like /files with Last-Modified and no ETag
  /noif/NAME         like /files, but If-Range is ignored: any range is served
  /undated/NAME      like /lastmod, but If-Range is ignored and a 206 names no Last-Modified
  /lie/SHAPE/NAME    like /files, but a range is answered with a 206 (same ETag) whose body
                     breaks its own Content-Range "bytes F-L/N" (R = the bytes it names):
                       short-length   Content-Length R/3, that many bytes
                       close-early    no Content-Length, R/3 bytes, the connection closes
                       chunked-short  chunked, R/3 bytes
                       chunked-long   chunked, R + 50000 bytes
                       long-length    Content-Length and bytes R + 50000
                       star-short     "bytes F-L/*", 1000 bytes
                       short-range    "bytes F-(F+999)/*", its 1000 bytes
                       star-max       "bytes F-9223372036854775807/*", 1000 bytes
                       long-held      as long-length, but the body stops after its R bytes
                                      until the first /__release; the GET of the whole
                                      body that follows is answered after the second
  /nohead/CODE/NAME  like /files, but HEAD is answered with the status CODE
  /slow/NAME         like /files, the body dribbles out in small chunks
  /late/NAME?ms=N    like /files, every request (HEAD too) answered after N ms: a far host
  /hold/NAME         like /files, each body waits until the held bodies number COUNT, or
                     TOTAL have arrived since the reset, or TIMEOUT seconds (/__hold)
  /stall/NAME        accepts the request, then sends nothing
  /cut/NAME          like /files, the body is cut after its first half (the connection closes)
  /cutplain/NAME     like /plain, cut the same way
  /redirect/NAME     302 to /files/NAME
  /status/CODE       every request answered with that status and an empty body
  /header-line/N     200 with one header line of N bytes (its CR LF included), empty body
anything else is 404. Control: /__log (one line per request: method, path, Range and
If-Range, "-" for none), /__stats, /__reset, /__shutdown, /__etag/NAME (the file's ETag),
/__cutnext/NAME?at=N (the next GET of NAME, under any behaviour, is cut after N bytes of
its body), /__hold?count=N&total=T&timeout=S, /__release (lets a held body go on).
Binds 127.0.0.1 on a free port, prints the port, and stops by itself after a while.
"""
import email.utils
import hashlib
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_SECONDS = 300
SLOW_CHUNK = 512
SLOW_PAUSE = 0.05
STALL_SECONDS = 30
RELEASE_TIMEOUT = 120  # a held body goes on by itself after this many seconds
RANGE_KINDS = ("files", "weak", "lastmod", "noif", "undated", "lie", "nohead", "slow", "late", "hold", "cut")
IF_RANGE_IGNORED = ("noif", "undated")
UNDATED_RANGE = ("undated",)
LIE_EXTRA = 50000
SERVED_KINDS = RANGE_KINDS + ("plain", "cutplain")

root = sys.argv[1]
lock = threading.Condition()
state = {"log": [], "active": 0, "max_active": 0, "order": [], "arrived": 0, "cut_next": {},
         "hold": {"count": 0, "total": 0, "timeout": 0}, "released": 0}


def wait_for_release(count):
    with lock:
        lock.wait_for(lambda: state["released"] >= count, timeout=RELEASE_TIMEOUT)


def etag_of(data):
    return '"%s"' % hashlib.sha1(data).hexdigest()[:20]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out as separate writes

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def record(self):
        with lock:
            state["log"].append("%s %s %s %s" % (self.command, self.path, self.headers.get("Range", "-"),
                                                 self.headers.get("If-Range", "-")))

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self, head):
        parts = self.path.split("?")[0].strip("/").split("/", 1)
        kind = parts[0]
        name = parts[1] if len(parts) > 1 else ""
        if kind.startswith("__"):
            return self.control(kind, name)
        self.record()
        if kind == "status":
            return self.answer(int(name))
        if kind == "redirect":
            return self.answer(302, headers=[("Location", "/files/" + name)])
        if kind == "header-line":
            filler = "v" * max(0, int(name) - len("X-Long: \r\n"))
            return self.answer(200, headers=[("X-Long", filler)])
        if kind == "stall":
            time.sleep(STALL_SECONDS)
            self.close_connection = True
            return
        if kind == "late":
            time.sleep(int(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["ms"][0]) / 1000.0)
        if kind == "nohead":
            code, _, name = name.partition("/")
            if head:
                return self.answer(int(code), b"no HEAD here")
        shape = None
        if kind == "lie":
            shape, _, name = name.partition("/")
        path = os.path.join(root, os.path.basename(name))
        if kind not in SERVED_KINDS or not name or not os.path.isfile(path):
            return self.answer(404, b"not found")
        with open(path, "rb") as f:
            data = f.read()
        ranges = kind in RANGE_KINDS
        tag = None
        if kind == "weak":
            tag = "W/" + etag_of(data)
        elif ranges and kind not in ("lastmod", "undated"):
            tag = etag_of(data)
        modified = None
        if ranges and kind != "weak":
            modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        start = 0
        wanted = self.headers.get("Range")
        condition = self.headers.get("If-Range")
        if condition is not None and kind not in IF_RANGE_IGNORED:
            # A date matches only exactly, a tag only strongly (RFC 9110 13.1.5).
            strong = tag is not None and not tag.startswith("W/")
            if not ((strong and condition == tag) or (modified is not None and condition == modified)):
                wanted = None
        if ranges and wanted and wanted.startswith("bytes=") and wanted.endswith("-"):
            start = int(wanted[6:-1])
            if start >= len(data):
                return self.answer(416, headers=[("Content-Range", "bytes */%d" % len(data))])
        if shape and start and not head:
            return self.lie(shape, data, start, tag)
        if shape == "long-held" and not head:
            wait_for_release(2)
        body = data[start:]
        self.send_response(206 if start else 200)
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        if tag:
            self.send_header("ETag", tag)
        if modified and not (start and kind in UNDATED_RANGE):
            self.send_header("Last-Modified", modified)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        with lock:
            cut_at = state["cut_next"].pop(os.path.basename(name), None)
        if kind == "hold":
            self.hold(name)
        try:
            if cut_at is not None:
                self.wfile.write(body[:cut_at])
                self.wfile.flush()
                self.close_connection = True
            elif kind == "slow":
                for i in range(0, len(body), SLOW_CHUNK):
                    self.wfile.write(body[i:i + SLOW_CHUNK])
                    self.wfile.flush()
                    time.sleep(SLOW_PAUSE)
            elif kind in ("cut", "cutplain"):
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def lie(self, shape, data, start, tag):
        size = len(data)
        rest = size - start
        whole_range = "bytes %d-%d/%d" % (start, size - 1, size)
        framing = "length"
        if shape == "short-length":
            content_range, body = whole_range, data[start:start + rest // 3]
        elif shape == "close-early":
            content_range, body, framing = whole_range, data[start:start + rest // 3], "close"
        elif shape == "chunked-short":
            content_range, body, framing = whole_range, data[start:start + rest // 3], "chunked"
        elif shape == "chunked-long":
            content_range, body, framing = whole_range, data[start:] + data[:LIE_EXTRA], "chunked"
        elif shape in ("long-length", "long-held"):
            content_range, body = whole_range, data[start:] + data[:LIE_EXTRA]
        elif shape == "star-short":
            content_range, body = "bytes %d-%d/*" % (start, size - 1), data[start:start + 1000]
        elif shape == "short-range":
            content_range, body = "bytes %d-%d/*" % (start, start + 999), data[start:start + 1000]
        elif shape == "star-max":
            content_range, body = "bytes %d-9223372036854775807/*" % start, data[start:start + 1000]
        else:
            return self.answer(404, b"no such shape")
        self.send_response(206)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", tag)
        self.send_header("Content-Range", content_range)
        if framing == "length":
            self.send_header("Content-Length", str(len(body)))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            if framing == "chunked":
                for i in range(0, len(body), SLOW_CHUNK * 32):
                    piece = body[i:i + SLOW_CHUNK * 32]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            elif shape == "long-held":
                self.wfile.write(body[:rest])
                self.wfile.flush()
                wait_for_release(1)
                self.wfile.write(body[rest:])
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def hold(self, name):
        # The overlap a client allows is what the count shows: each body waits for the
        # others its limit lets in, not for a fixed time a slow machine may not keep.
        with lock:
            state["active"] += 1
            state["arrived"] += 1
            state["max_active"] = max(state["max_active"], state["active"])
            state["order"].append(name)
            lock.notify_all()
            hold = state["hold"]
            lock.wait_for(lambda: state["active"] >= hold["count"] or state["arrived"] >= hold["total"],
                          timeout=hold["timeout"])
            state["active"] -= 1

    def control(self, kind, name):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if kind == "__log":
            with lock:
                body = "\n".join(state["log"]).encode()
        elif kind == "__stats":
            with lock:
                body = json.dumps({"max_active": state["max_active"], "order": state["order"]}).encode()
        elif kind == "__reset":
            with lock:
                state.update(log=[], active=0, max_active=0, order=[], arrived=0, cut_next={},
                             hold={"count": 0, "total": 0, "timeout": 0}, released=0)
            body = b"ok"
        elif kind == "__release":
            with lock:
                state["released"] += 1
                lock.notify_all()
            body = b"ok"
        elif kind == "__etag":
            with open(os.path.join(root, os.path.basename(name)), "rb") as f:
                body = etag_of(f.read()).encode()
        elif kind == "__cutnext":
            with lock:
                state["cut_next"][os.path.basename(name)] = int(query["at"][0])
            body = b"ok"
        elif kind == "__hold":
            with lock:
                state["hold"] = {"count": int(query["count"][0]), "total": int(query["total"][0]),
                                 "timeout": float(query["timeout"][0])}
            body = b"ok"
        elif kind == "__shutdown":
            self.answer(200, b"bye")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return
        else:
            return self.answer(404)
        self.answer(200, body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64  # the tests open a dozen connections at once

    def handle_error(self, request, client_address):
        # A client that stops a body it refuses resets the connection: no fault of ours.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    timer = threading.Timer(LIFETIME_SECONDS, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    main()

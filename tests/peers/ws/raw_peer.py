#!/usr/bin/python3
"""A hostile WebSocket server on 127.0.0.1 that writes its frames byte by byte as it is
told, with nothing checked: frames a conforming server never sends (masked, invalid
UTF-8, messages past a client's size limit, compressed data that does not inflate),
and handshakes that fail or are never answered. Standard library only.

    raw_peer.py [--lifetime S] [--tls CERT KEY] [--report-connections]

Prints {"port": N} first, then one JSON line per event, and stops when standard input
closes or after --lifetime seconds. With --tls it serves TLS with that certificate chain
and key. With --report-connections it reports {"event": "connected"} for every connection
it accepts, before anything is read. The request path chooses the handshake:
- /status/N: answers with HTTP status N and closes;
- /redirect/N?to=LOCATION: answers with HTTP status N and a Location header of LOCATION
  (percent-decoded), and closes;
- /protocol/NAME: accepts, naming NAME as the subprotocol whatever was offered;
- /silent: reads the request and never answers, until the client gives up;
- /deflate: accepts with permessage-deflate (when offered, without parameters), and
  inflates the client's messages;
- /close-later: accepts, and answers the client's close frame only after watching the
  connection for a moment (ANSWER_DELAY): it reports {"event": "answered"} when the
  client waited for the answer, {"event": "hung up"} when it ended the connection first;
- /never-answer: accepts, and never answers the client's close frame: it reports
  {"event": "hung up"} once the client ends the connection;
- /answer/SHAPE: accepts with an answer of that shape (ANSWER_SHAPES: line ends, the
  status as written, header lines a parser may read differently);
- anything else: accepts, with no subprotocol and no extension.
It reports {"event": "open", "path", "length"} (the path's length), then every frame
the client sends ({"event": "frame", "opcode", "fin", "length"}, and for a close frame
{"event": "close", "code", "reason"}). A close frame is answered with one carrying the
same code, and ends the connection.

A text message "send FRAMES" makes it write FRAMES, a JSON list of frames, each
{"opcode": N, "fin": true|false, "mask": true|false (default false), "rsv1": true|false
(default false: the compressed-message bit, set as given), and either "hex": payload
bytes in hex or "length": N with "fill": one byte value}. A "hex" frame with "split": true
is written one byte at a time, each after a pause, so that the client reads it in as many
pieces. A "length" payload is streamed
in 1 MiB pieces and stops early when the client's close frame arrives or the connection
ends. With "deflate": true a "hex" payload is sent compressed as permessage-deflate does
(and the bit set). When the list is written (or cut short) it reports {"event": "sent",
"bytes": payload bytes written, "complete": true|false}.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import os
import ssl
import struct
import sys
import urllib.parse
import zlib

from peer_lifetime import stop_when_stdin_closes

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
CHUNK = 1 << 20
ANSWER_DELAY = 0.3  # /close-later: how long the client's close goes unanswered
SPLIT_PAUSE = 0.02  # between the bytes of a split frame: each comes in a read of its own
MAX_REQUEST = 1 << 20  # the long-url tests send requests of a few hundred kilobytes
OP_CLOSE = 0x8
STATUS_LINE = b"HTTP/1.1 101 Switching Protocols"
# /answer/SHAPE: (status line, line end, the blank line that ends the answer, lines
# after the headers).
ANSWER_SHAPES = {
    "crlf": (STATUS_LINE, b"\r\n", b"\r\n", []),
    "lf": (STATUS_LINE, b"\n", b"\n", []),
    "crlf-then-lf": (STATUS_LINE, b"\r\n", b"\n", []),
    "lf-then-crlf": (STATUS_LINE, b"\n", b"\r\n", []),
    "two-spaces": (b"HTTP/1.1  101 Switching Protocols", b"\r\n", b"\r\n", []),
    "leading-zero": (b"HTTP/1.1 0101 Switching Protocols", b"\r\n", b"\r\n", []),
    "plus": (b"HTTP/1.1 +101 Switching Protocols", b"\r\n", b"\r\n", []),
    "tab": (b"HTTP/1.1 \t101 Switching Protocols", b"\n", b"\n", []),
    "wrapped": (b"HTTP/1.1 4294967397 Switching Protocols", b"\r\n", b"\r\n", []),
    "lowercase": (b"http/1.1 101", b"\n", b"\n", []),
    # A name that begins like a known one and ends in a colon: the line runs on to the
    # next colon for a parser that reads names against its table, past the blank line.
    "blank-inside-header": (STATUS_LINE, b"\r\n", b"\r\n", [b"Ho: 1\r\n\r\nX: 2"]),
    # The same, where the next colon comes before the blank line.
    "head-inside": (STATUS_LINE, b"\r\n", b"\r\n", [b"Head: 1", b"X-Count: 2"]),
    # The same as the last line: nothing but frames can end it.
    "head-last": (STATUS_LINE, b"\r\n", b"\r\n", [b"Head: 1"]),
    # Names that begin with a request method's, which such a parser reads as a request
    # target up to a space.
    "method-line": (STATUS_LINE, b"\r\n", b"\r\n", [b"Put: x"]),
    "patch-level": (STATUS_LINE, b"\r\n", b"\r\n", [b"Patch-Level: 3"]),
    "deleted-count": (STATUS_LINE, b"\r\n", b"\r\n", [b"Deleted-Count: 0"]),
    "putative": (STATUS_LINE, b"\r\n", b"\r\n", [b"Putative: yes"]),
    # An HTTP/1.0 status line, then a request line whose last word is a status.
    "method-before-status": (b"HTTP/1.0 101 Switching Protocols", b"\r\n", b"\r\n", [b"Put /x 101"]),
    "long-reason": (b"HTTP/1.1 101 " + b"S" * 200, b"\r\n", b"\r\n", []),
}


def report(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def frame_header(opcode, fin, length, mask_key, rsv1=False):
    first = (0x80 if fin else 0) | (0x40 if rsv1 else 0) | opcode
    mask_bit = 0x80 if mask_key else 0
    if length < 126:
        head = struct.pack("!BB", first, mask_bit | length)
    elif length < 1 << 16:
        head = struct.pack("!BBH", first, mask_bit | 126, length)
    else:
        head = struct.pack("!BBQ", first, mask_bit | 127, length)
    return head + (mask_key or b"")


def masked(data, key, offset=0):
    if not key:
        return data
    return bytes(b ^ key[(offset + i) & 3] for i, b in enumerate(data))


class Connection:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.closing = asyncio.Event()  # the client's close frame came, or the connection ended
        self.sending = None
        self.inflater = None  # with permessage-deflate: the client's messages, one stream
        self.answer_later = False  # /close-later
        self.never_answer = False  # /never-answer

    async def handshake(self):
        request = await self.reader.readuntil(b"\r\n\r\n")
        lines = request.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else ""
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        report({"event": "open", "path": path[:200], "length": len(path)})
        if path == "/silent":
            await self.reader.read()  # until the client gives up
            return False
        if path.startswith("/status/"):
            status = int(path[len("/status/"):])
            self.writer.write(b"HTTP/1.1 %d Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status)
            await self.writer.drain()
            return False
        if path.startswith("/redirect/"):
            target = urllib.parse.urlsplit(path)
            status = int(target.path[len("/redirect/"):])
            location = urllib.parse.parse_qs(target.query).get("to", ["/"])[0]
            self.writer.write(b"HTTP/1.1 %d Moved\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                              % (status, location.encode("latin-1")))
            await self.writer.drain()
            return False
        accept = base64.b64encode(hashlib.sha1(headers.get("sec-websocket-key", "").encode() + GUID).digest())
        answer = [b"HTTP/1.1 101 Switching Protocols", b"Upgrade: websocket", b"Connection: Upgrade",
                  b"Sec-WebSocket-Accept: " + accept]
        self.answer_later = path == "/close-later"
        self.never_answer = path == "/never-answer"
        if path.startswith("/protocol/"):
            answer.append(b"Sec-WebSocket-Protocol: " + path[len("/protocol/"):].encode())
        if path == "/deflate" and "permessage-deflate" in headers.get("sec-websocket-extensions", ""):
            answer.append(b"Sec-WebSocket-Extensions: permessage-deflate")
            self.inflater = zlib.decompressobj(wbits=-15)
        if path.startswith("/answer/") and path[len("/answer/"):] in ANSWER_SHAPES:
            status, end, blank, after = ANSWER_SHAPES[path[len("/answer/"):]]
            self.writer.write(end.join([status] + answer[1:] + after) + end + blank)
        else:
            self.writer.write(b"\r\n".join(answer) + b"\r\n\r\n")
        await self.writer.drain()
        return True

    async def read_frames(self):
        message = b""
        compressed = False
        try:
            while True:
                b0, b1 = await self.reader.readexactly(2)
                opcode, fin, length = b0 & 0x0F, bool(b0 & 0x80), b1 & 0x7F
                if length == 126:
                    length = struct.unpack("!H", await self.reader.readexactly(2))[0]
                elif length == 127:
                    length = struct.unpack("!Q", await self.reader.readexactly(8))[0]
                key = await self.reader.readexactly(4) if b1 & 0x80 else b""
                payload = masked(await self.reader.readexactly(length), key)
                if opcode == OP_CLOSE:
                    code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                    report({"event": "close", "code": code, "reason": payload[2:].decode("utf-8", "replace")})
                    self.closing.set()
                    if self.sending:
                        await asyncio.gather(self.sending, return_exceptions=True)
                    if self.never_answer:
                        while not await self.hung_up_within(3600):
                            pass
                        report({"event": "hung up"})
                        return
                    if self.answer_later and await self.hung_up_within(ANSWER_DELAY):
                        report({"event": "hung up"})
                        return
                    self.writer.write(frame_header(OP_CLOSE, True, len(payload[:2]), b"") + payload[:2])
                    await self.writer.drain()
                    if self.answer_later:
                        report({"event": "answered"})
                    return
                report({"event": "frame", "opcode": opcode, "fin": fin, "length": length})
                if opcode:
                    compressed = bool(b0 & 0x40)
                message = payload if opcode else message + payload
                if fin and compressed and self.inflater:
                    message = self.inflater.decompress(message + b"\x00\x00\xff\xff")
                if fin and message.startswith(b"send "):
                    if self.sending is None or self.sending.done():
                        self.sending = asyncio.ensure_future(self.send_frames(json.loads(message[5:].decode())))
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            self.closing.set()

    async def hung_up_within(self, seconds):
        """Whether the connection ends within seconds (a client sends nothing after its
        close, so a read ends only with the connection; stray bytes are skipped)."""
        deadline = asyncio.get_running_loop().time() + seconds
        try:
            while True:
                left = deadline - asyncio.get_running_loop().time()
                if left <= 0 or not await asyncio.wait_for(self.reader.read(4096), left):
                    return left > 0
        except asyncio.TimeoutError:
            return False
        except ConnectionError:
            return True

    async def send_frames(self, frames):
        sent = 0
        complete = False
        try:
            for frame in frames:
                key = os.urandom(4) if frame.get("mask") else b""
                rsv1 = frame.get("rsv1", False)
                if "hex" in frame:
                    data = bytes.fromhex(frame["hex"])
                    if frame.get("deflate"):
                        # A raw deflate stream without its final empty block's tail (RFC 7692).
                        packer = zlib.compressobj(wbits=-15)
                        data = (packer.compress(data) + packer.flush(zlib.Z_SYNC_FLUSH))[:-4]
                        rsv1 = True
                    head = frame_header(frame["opcode"], frame["fin"], len(data), key, rsv1)
                    whole = head + masked(data, key)
                    for piece in ([whole[i:i + 1] for i in range(len(whole))] if frame.get("split") else [whole]):
                        self.writer.write(piece)
                        await self.writer.drain()
                        if frame.get("split"):
                            await asyncio.sleep(SPLIT_PAUSE)
                    sent += len(data)
                    continue
                length = frame["length"]
                self.writer.write(frame_header(frame["opcode"], frame["fin"], length, key, rsv1))
                piece = bytes([frame["fill"]]) * CHUNK
                written = 0
                while written < length:
                    if self.closing.is_set():
                        return
                    n = min(CHUNK, length - written)
                    self.writer.write(masked(piece[:n], key, written))
                    await self.writer.drain()
                    # A drain that need not wait does not yield, and over TLS a write to a
                    # connection that is gone never has to: the loss is heard here.
                    await asyncio.sleep(0)
                    written += n
                    sent += n
            complete = True
        except ConnectionError:
            pass
        finally:
            report({"event": "sent", "bytes": sent, "complete": complete})


REPORT_CONNECTIONS = False


async def serve(reader, writer):
    if REPORT_CONNECTIONS:
        report({"event": "connected"})
    connection = Connection(reader, writer)
    try:
        if await connection.handshake():
            await connection.read_frames()
            if connection.sending:
                await asyncio.gather(connection.sending, return_exceptions=True)
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=600.0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--report-connections", action="store_true")
    args = parser.parse_args()
    global REPORT_CONNECTIONS
    REPORT_CONNECTIONS = args.report_connections
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
    server = await asyncio.start_server(serve, "127.0.0.1", 0, limit=MAX_REQUEST, ssl=context)
    report({"port": next(iter(server.sockets)).getsockname()[1]})
    await stop_when_stdin_closes(args.lifetime)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
    os._exit(0)

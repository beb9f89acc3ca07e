#!/usr/bin/python3
"""A raw TCP peer on 127.0.0.1 that keeps every byte each connection sends, as it came,
so that a test sees what a client put on the wire: header lines, request lines, bodies,
and anything after them. Standard library only; it runs in the test's own process.

    peer = HeadPeer()
    port = peer.listen()        # one more port; what arrives there is kept apart
    ...                         # the client connects to 127.0.0.1:port
    peer.received(port)         # [bytes of each connection], in the order they came
    peer.stop()

What it answers, so that the client goes on to send whatever it would:
- a request head asking for a WebSocket upgrade: 101 with the accept key, naming the
  first subprotocol offered; then a close frame is answered with a close frame carrying
  the same payload, and the connection ends;
- any other request head: at once (without waiting for a body), 200 with the body "ok"
  (no body for HEAD), and the connection stays open. A keep-alive server reads the next
  request after the body the head announces: the bytes there are taken as a request
  head again (answered the same way), which is how a body put after a wrong length
  becomes a second request.
As a command it prints {"port": N} and serves; once interrupted (Ctrl-C) it prints
{"connection": K, "bytes": "..."} (latin-1) for each connection.
"""
import base64
import hashlib
import json
import re
import socket
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HEAD_END = b"\r\n\r\n"
MAX_BYTES = 1 << 20  # kept per connection; a request-head test sends a few hundred
READ_SIZE = 65536
ANSWER = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"
ANSWER_BODY = b"ok"
OP_CLOSE = 0x8


def header_values(head, name):
    """The values of every header line named name (any case) in a request head."""
    pattern = re.compile(rb"^" + re.escape(name.encode()) + rb"[ \t]*:[ \t]*(.*?)[ \t]*$", re.I | re.M)
    return [m.group(1) for m in pattern.finditer(head.replace(b"\r\n", b"\n"))]


def split_requests(data):
    """The request heads in a connection's bytes, each with the body its Content-Length
    announces (what arrived of it), and the bytes left after the last one that are no
    whole head: [(head, body)], rest. A WebSocket upgrade ends the requests."""
    requests = []
    at = 0
    while True:
        end = data.find(HEAD_END, at)
        if end < 0:
            return requests, data[at:]
        head = data[at:end + len(HEAD_END)]
        lengths = header_values(head, "Content-Length")
        length = int(lengths[0]) if lengths and lengths[0].isdigit() else 0
        body = data[end + len(HEAD_END):end + len(HEAD_END) + length]
        requests.append((head, body))
        at = end + len(HEAD_END) + len(body)
        if header_values(head, "Upgrade"):
            return requests, b""


class HeadPeer:
    def __init__(self):
        self._lock = threading.Lock()
        self._listeners = []
        self._received = {}  # port -> [bytearray per connection]
        self._threads = []
        self._stopped = threading.Event()

    def listen(self):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(16)
        port = server.getsockname()[1]
        with self._lock:
            self._listeners.append(server)
            self._received[port] = []
        self._start(self._accept, server, port)
        return port

    def received(self, port):
        """The bytes of each connection made to port so far."""
        with self._lock:
            return [bytes(b) for b in self._received[port]]

    def wait_until_closed(self, timeout):
        """Waits (up to timeout seconds in all) for every connection to end; the bytes
        a client sent are all in once it has closed its side."""
        for thread in list(self._threads):
            thread.join(timeout)

    def stop(self):
        self._stopped.set()
        with self._lock:
            listeners, self._listeners = self._listeners, []
        for server in listeners:
            server.close()

    def _start(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            if target == self._serve:
                self._threads.append(thread)
        thread.start()

    def _accept(self, server, port):
        while not self._stopped.is_set():
            try:
                connection, _ = server.accept()
            except OSError:
                return
            record = bytearray()
            with self._lock:
                self._received[port].append(record)
            self._start(self._serve, connection, record)

    def _serve(self, connection, record):
        answered = 0  # request heads answered
        upgraded = False
        frames_from = 0
        with connection:
            while True:
                try:
                    data = connection.recv(READ_SIZE)
                except OSError:
                    return
                if not data:
                    return
                with self._lock:
                    record.extend(data[:max(0, MAX_BYTES - len(record))])
                    seen = bytes(record)
                try:
                    if not upgraded:
                        requests, _ = split_requests(seen)
                        for head, body in requests[answered:]:
                            answered += 1
                            if header_values(head, "Upgrade"):
                                connection.sendall(self._upgrade(head))
                                upgraded = True
                                frames_from = seen.find(HEAD_END) + len(HEAD_END)
                                break
                            is_head = head.startswith(b"HEAD ")
                            connection.sendall(ANSWER + (b"" if is_head else ANSWER_BODY))
                    if upgraded and self._answer_close(connection, seen[frames_from:]):
                        return
                except OSError:
                    return

    @staticmethod
    def _upgrade(head):
        key = (header_values(head, "Sec-WebSocket-Key") or [b""])[0]
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        answer = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        answer += b"Sec-WebSocket-Accept: " + accept + b"\r\n"
        offered = (header_values(head, "Sec-WebSocket-Protocol") or [b""])[0]
        if offered:
            answer += b"Sec-WebSocket-Protocol: " + offered.split(b",")[0].strip() + b"\r\n"
        return answer + b"\r\n"

    @staticmethod
    def _answer_close(connection, frames):
        """Walks the client's (masked) frames; answers a close frame with the same
        payload and says so."""
        at = 0
        while len(frames) - at >= 2:
            opcode = frames[at] & 0x0F
            length = frames[at + 1] & 0x7F
            size = 2
            if length == 126:
                size = 4
                length = int.from_bytes(frames[at + 2:at + 4], "big") if len(frames) >= at + 4 else None
            elif length == 127:
                size = 10
                length = int.from_bytes(frames[at + 2:at + 10], "big") if len(frames) >= at + 10 else None
            masked = frames[at + 1] & 0x80
            key_end = at + size + (4 if masked else 0)
            if length is None or len(frames) < key_end + length:
                return False
            payload = frames[key_end:key_end + length]
            if masked:
                key = frames[at + size:key_end]
                payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
            if opcode == OP_CLOSE:
                connection.sendall(bytes([0x80 | OP_CLOSE, len(payload)]) + payload)
                return True
            at = key_end + length
        return False


def main():
    peer = HeadPeer()
    port = peer.listen()
    print(json.dumps({"port": port}), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        peer.stop()
        for index, data in enumerate(peer.received(port)):
            print(json.dumps({"connection": index, "bytes": data.decode("latin-1")}), flush=True)


if __name__ == "__main__":
    sys.exit(main())

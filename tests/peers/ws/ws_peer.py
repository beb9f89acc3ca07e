#!/usr/bin/python3
"""WebSocket servers on 127.0.0.1 built on Python's `websockets` package (Debian's
python3-websockets), a second peer beside the Node one in this folder.

    ws_peer.py echo   [--tls CERT KEY] [--lifetime S]
    ws_peer.py frames [--lifetime S]

Both print {"port": N} first and then one JSON line per event, and stop when standard
input closes or after --lifetime seconds.
- echo: echoes every message with its type (permessage-deflate offered, subprotocols
  "superchat" and "chat"); the text "cmd:fragments" is answered in three fragments,
  "cmd:close CODE REASON" makes the server close.
- frames: reports every frame as it arrives on the wire ({"event": "frame", "opcode",
  "fin", "length"}) through the library's sans-I/O connection, with no extension, so a
  client's frame boundaries can be checked; it answers only the handshake and the close.
"""
import argparse
import asyncio
import hashlib
import json
import os
import ssl
import sys

import websockets
from websockets.frames import Opcode
from websockets.http11 import Request
from websockets.server import ServerConnection

from peer_lifetime import stop_when_stdin_closes

READ_SIZE = 65536
MAX_SIZE = 256 * 1024 * 1024


def report(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


async def echo_handler(ws, path):
    cid = id(ws)
    report({"event": "open", "id": cid, "path": path, "protocol": ws.subprotocol or "",
            "extensions": ws.response_headers.get("Sec-WebSocket-Extensions", "")})
    try:
        async for message in ws:
            binary = isinstance(message, bytes)
            data = message if binary else message.encode("utf-8")
            report({"event": "message", "id": cid, "binary": binary, "length": len(data),
                    "sha256": hashlib.sha256(data).hexdigest()})
            if not binary and message.startswith("cmd:"):
                command, *rest = message[4:].split(" ")
                if command == "fragments":
                    await ws.send(iter(["frag-", "ment", "ed"]))
                elif command == "close":
                    await ws.close(int(rest[0]), " ".join(rest[1:]))
                continue
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    report({"event": "close", "id": cid, "code": ws.close_code, "reason": ws.close_reason or ""})


async def frames_client(reader, writer):
    connection = ServerConnection(max_size=MAX_SIZE)
    try:
        while True:
            data = await reader.read(READ_SIZE)
            if not data:
                connection.receive_eof()
            else:
                connection.receive_data(data)
            for event in connection.events_received():
                if isinstance(event, Request):
                    connection.send_response(connection.accept(event))
                    report({"event": "open", "path": event.path})
                else:
                    report({"event": "frame", "opcode": int(event.opcode), "fin": event.fin,
                            "length": len(event.data)})
                    if event.opcode == Opcode.CLOSE:
                        report({"event": "close"})
            for chunk in connection.data_to_send():
                if chunk:
                    writer.write(chunk)
                else:
                    writer.write_eof()
            await writer.drain()
            if not data or connection.close_expected():
                break
    except OSError:
        pass  # the client may drop the connection right after its close frame
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["echo", "frames"])
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()
    if args.mode == "echo":
        context = None
        if args.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*args.tls)
        server = await websockets.serve(echo_handler, "127.0.0.1", 0, ssl=context, subprotocols=["superchat", "chat"],
                                        max_size=MAX_SIZE, ping_interval=None)
    else:
        server = await asyncio.start_server(frames_client, "127.0.0.1", 0)
    port = next(iter(server.sockets)).getsockname()[1]
    report({"port": port})
    await stop_when_stdin_closes(args.lifetime)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
    os._exit(0)

#!/usr/bin/python3
"""A Socket.IO server that answers with malformed text, for the client's fuzz test:

    fuzz_server.py --protocol 0.9|1 --seed N

Prints {"port": N}, then serves on 127.0.0.1 until standard input closes. Each handshake
request gets a handshake answer of the generation, edited at random (cut, characters
inserted, replaced, dropped, pieces repeated); each transport connection gets the
endpoint confirmations and then a run of frames edited the same way, and is closed by
the server. One generator, seeded once, makes every answer in the order of the
requests, so a seed replays a run. Built on Python's `websockets` (python3-websockets).
"""
import argparse
import asyncio
import http
import random
import sys

import websockets

FRAMES_PER_CONNECTION = 24
ALPHABET = "0123456789:/,[]{}\"\\+ aeZ\x01\xff"
HANDSHAKES = {
    "0.9": ["abc:25:60:websocket", "abc:1:60:websocket,xhr-polling", "abc::60:websocket"],
    "1": ['97:0{"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":60000}', '{"sid":"abc","pingInterval":1000}'],
}
CONFIRMATIONS = {"0.9": ["1::", "1::/chat"], "1": ["40", "40/chat"]}
FRAMES = {
    "0.9": ['5::/chat:{"name":"evt","args":["x",{"a":[1,2]}]}', '5:::{"name":"evt","args":[]}', "1::/chat",
            "0::/chat", "3:1::hello", '4:::{"a":1}', "7:::reason+advice", "2::", '5:7+::{"name":"ask","args":[1]}',
            "6:::1+[\"late\"]", "8::"],
    "1": ['42/chat,["evt","x",{"a":[1,2]}]', '42["evt"]', "40/chat", "41/chat", '44"no"', "2probe", "3probe",
          '421["evt",[[["deep"]]]]', '43/chat,1["ok"]', '42/chat,7["ask",1]', "6", "1", "41"],
}


def mutate(text, rng):
    for _ in range(rng.randint(1, 4)):
        at = rng.randint(0, len(text))
        c = rng.choice(ALPHABET)
        kind = rng.randint(0, 4)
        if kind == 0:
            text = text[:at]
        elif kind == 1:
            text = text[:at] + c + text[at:]
        elif kind == 2 and at < len(text):
            text = text[:at] + c + text[at + 1:]
        elif kind == 3 and at < len(text):
            text = text[:at] + text[at + 1:]
        elif kind == 4:
            text += text[at:at + rng.randint(0, 7)]
    return text


class Fuzzer:
    def __init__(self, protocol, seed):
        self.protocol = protocol
        self.rng = random.Random(seed)

    def handshake(self):
        text = self.rng.choice(HANDSHAKES[self.protocol])
        # One answer in three goes out whole, so transports open often enough.
        return text if self.rng.randint(0, 2) == 0 else mutate(text, self.rng)

    def frames(self):
        picks = [self.rng.choice(FRAMES[self.protocol]) for _ in range(FRAMES_PER_CONNECTION)]
        return list(CONFIRMATIONS[self.protocol]) + [mutate(p, self.rng) for p in picks]


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protocol", choices=["0.9", "1"], required=True)
    parser.add_argument("--seed", type=int, required=True)
    args = parser.parse_args()
    fuzzer = Fuzzer(args.protocol, args.seed)

    async def process_request(path, headers):
        if headers.get("Upgrade", "").lower() == "websocket":
            return None
        body = fuzzer.handshake().encode("utf-8", "surrogateescape")
        return http.HTTPStatus.OK, [("Content-Type", "text/plain"), ("Content-Length", str(len(body)))], body

    async def transport(ws, path):
        try:
            for frame in fuzzer.frames():
                await ws.send(frame)
            await ws.close()
        except websockets.ConnectionClosed:
            pass

    async with websockets.serve(transport, "127.0.0.1", 0, process_request=process_request,
                                compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        sys.stdout.write('{"port": %d}\n' % port)
        sys.stdout.flush()
        loop = asyncio.get_running_loop()
        # Standard input closing is the signal to end.
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())

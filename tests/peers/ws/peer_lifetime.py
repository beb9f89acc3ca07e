"""How long a test peer lives: until the test closes its standard input, or its lifetime ends
(in seconds, scaled as every wait of the tests is: tests/e2e/timescale.py)."""

import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from timescale import scaled  # noqa: E402


async def stop_when_stdin_closes(lifetime):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    try:
        await asyncio.wait_for(reader.read(), timeout=scaled(lifetime))
    except asyncio.TimeoutError:
        pass

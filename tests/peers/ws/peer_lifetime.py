"""How long a test peer lives: until the test closes its standard input, or its lifetime ends."""

import asyncio
import sys


async def stop_when_stdin_closes(lifetime):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    try:
        await asyncio.wait_for(reader.read(), timeout=lifetime)
    except asyncio.TimeoutError:
        pass

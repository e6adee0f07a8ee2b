#!/usr/bin/env python3
"""A TCP proxy that holds every chunk it reads for a fixed time before passing it on, in each
direction and in order: a link with that one-way latency and no bandwidth limit of its own.

    delay_proxy.py --target 127.0.0.1:993 --delay-ms 10 [--port 0]

Prints the port it listens on (one line), then serves until it is terminated. With --delay-ms 0
chunks pass as soon as they are read: the proxy's own cost, for reference.

A chunk read at time t is written at t + delay or later, never before a chunk read earlier: the
writer of each direction waits for each chunk's due time in turn, while the reader goes on
reading, so a burst costs the delay once and not once per chunk.
"""

import argparse
import asyncio
import signal
import socket
import sys

CHUNK = 65536
# Chunks held per direction before the reader stops reading: TCP's own flow control then reaches
# the sender, as it would on a real link whose buffers are full.
HELD_CHUNKS = 256


def acknowledge_at_once(connection):
    """Asks the kernel to acknowledge what arrives next at once instead of up to 40 ms later. A
    sender that waits for acknowledgements (Nagle's algorithm holds a small write until then) would
    otherwise wait on the proxy, which a router on a real link does not make it do. The kernel
    leaves this mode by itself, so it is asked again after every read."""
    connection.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)


async def forward(reader, receiving, writer, delay):
    loop = asyncio.get_running_loop()
    held = asyncio.Queue(HELD_CHUNKS)

    async def receive():
        while True:
            data = await reader.read(CHUNK)
            acknowledge_at_once(receiving)
            await held.put((loop.time() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await held.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    await asyncio.gather(receive(), send())


async def serve_link(client_reader, client_writer, target, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(*target)
    except OSError:
        client_writer.close()
        return
    try:
        await asyncio.gather(forward(client_reader, client_writer, server_writer, delay),
                             forward(server_reader, server_writer, client_writer, delay))
    except (ConnectionError, OSError):
        pass  # either end went away: the other one is closed below, as a cut link would be
    finally:
        for writer in (client_writer, server_writer):
            writer.close()


async def main(arguments):
    host, port = arguments.target.rsplit(":", 1)
    target = (host, int(port))
    delay = arguments.delay_ms / 1000.0
    server = await asyncio.start_server(lambda r, w: serve_link(r, w, target, delay), "127.0.0.1", arguments.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    async with server:
        await stop.wait()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", required=True, help="HOST:PORT to forward to")
    parser.add_argument("--delay-ms", type=float, required=True, help="one-way delay of every chunk")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free one)")
    return parser.parse_args(argv)


if __name__ == "__main__":
    asyncio.run(main(parse_arguments(sys.argv[1:])))

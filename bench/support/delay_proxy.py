#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every byte for a fixed time in each direction, so that
the benchmarks see a network with a known round trip.

    delay_proxy.py --target HOST:PORT --delay-ms MS [--port-file FILE]

It listens on a free port of 127.0.0.1, writes that port on standard output (and into FILE),
then forwards each accepted connection to HOST:PORT until it is ended by a signal. Each
chunk read is written on after MS milliseconds, counted from when it arrived, so that
chunks in flight overlap as on a real link: a batch of pipelined messages costs one delay,
not one per message. Only loopback targets are accepted."""

import argparse
import collections
import ipaddress
import socket
import sys
import threading
import time


def pump(source, sink, delay):
    """Reads `source` and writes each chunk to `sink` `delay` seconds after it came."""
    queue = collections.deque()
    ready = threading.Condition()
    done = [False]

    def writer():
        try:
            while True:
                with ready:
                    while not queue and not done[0]:
                        ready.wait()
                    if not queue:
                        break
                    due, data = queue.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            with ready:
                queue.append((time.monotonic() + delay, data))
                ready.notify()
    except OSError:
        pass
    finally:
        with ready:
            done[0] = True
            ready.notify()
    thread.join()


def serve(client, target, delay):
    try:
        upstream = socket.create_connection(target)
    except OSError:
        client.close()
        return
    for sock in (client, upstream):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=pump, args=(upstream, client, delay), daemon=True)
    back.start()
    pump(client, upstream, delay)
    back.join()
    client.close()
    upstream.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--target", required=True, help="HOST:PORT to forward to")
    parser.add_argument("--delay-ms", type=float, required=True,
                        help="milliseconds each byte is held, in each direction")
    parser.add_argument("--port-file", help="also write the listening port here")
    args = parser.parse_args()
    host, _, port = args.target.rpartition(":")
    if not ipaddress.ip_address(socket.gethostbyname(host)).is_loopback:
        parser.error("the target must be a loopback address")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port_text = str(listener.getsockname()[1])
    if args.port_file:
        with open(args.port_file, "w") as f:
            f.write(port_text + "\n")
    print(port_text, flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, (host, int(port)), args.delay_ms / 1000.0),
                         daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)

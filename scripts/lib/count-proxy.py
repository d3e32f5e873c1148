#!/usr/bin/env python3
"""A Modbus TCP proxy that counts the requests passing through it, for scripts/measure-gateway-plant.sh.

It listens on 127.0.0.1 (port 0 picks a free one; the first line printed is 127.0.0.1:PORT), passes every
connection on to UPSTREAM (HOST:PORT) frame by frame, and on SIGTERM or SIGINT prints
"requests N" and, per unit, "unit U requests N". With --change-scans it makes each device-protocol scan
reply (function 70, sub-commands 4 and 19-29) differ from the one before, as a running device's scan
image does: the reply's last data byte becomes a count of the scan replies passed.
"""
import argparse
import selectors
import signal
import socket
import sys
from collections import Counter

DEVICE_FUNCTION = 70
SCAN_SUBS = {4, *range(19, 30)}


def frames(buffer):
    """Splits whole Modbus TCP frames off the front of buffer; returns (frames, rest)."""
    out = []
    while len(buffer) >= 7:
        length = int.from_bytes(buffer[4:6], "big")
        end = 6 + length
        if length < 1 or len(buffer) < end:
            break
        out.append(bytes(buffer[:end]))
        buffer = buffer[end:]
    return out, buffer


class Link:
    def __init__(self, client, upstream):
        self.client = client
        self.upstream = upstream
        self.from_client = b""
        self.from_upstream = b""
        self.asked = {}  # transaction id -> request PDU


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("upstream", help="the gateway's HOST:PORT")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--change-scans", action="store_true", help="make every scan reply differ")
    args = parser.parse_args()
    host, _, port = args.upstream.rpartition(":")
    upstream_address = (host, int(port))

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen()
    print(f"127.0.0.1:{listener.getsockname()[1]}", flush=True)

    requests = Counter()
    scans_passed = 0
    stopping = []
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.append(True))

    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, None)

    def close(link):
        for s in (link.client, link.upstream):
            try:
                selector.unregister(s)
            except (KeyError, ValueError):
                pass
            s.close()

    while not stopping:
        try:
            events = selector.select(timeout=0.2)
        except InterruptedError:
            continue
        for key, _ in events:
            if key.data is None:
                client, _ = listener.accept()
                try:
                    upstream = socket.create_connection(upstream_address)
                except OSError:
                    client.close()
                    continue
                link = Link(client, upstream)
                selector.register(client, selectors.EVENT_READ, (link, True))
                selector.register(upstream, selectors.EVENT_READ, (link, False))
                continue
            link, from_client = key.data
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:
                close(link)
                continue
            if from_client:
                whole, link.from_client = frames(link.from_client + data)
                for frame in whole:
                    requests[frame[6]] += 1
                    link.asked[frame[0:2]] = frame[7:]
                    link.upstream.sendall(frame)
            else:
                whole, link.from_upstream = frames(link.from_upstream + data)
                for frame in whole:
                    request = link.asked.pop(frame[0:2], b"")
                    is_scan = (len(request) >= 2 and request[0] == DEVICE_FUNCTION
                               and request[1] in SCAN_SUBS)
                    if args.change_scans and is_scan and frame[7] == DEVICE_FUNCTION and len(frame) > 9:
                        scans_passed += 1
                        frame = frame[:-1] + bytes([scans_passed & 0xFF])
                    link.client.sendall(frame)

    print(f"requests {sum(requests.values())}")
    for unit in sorted(requests):
        print(f"unit {unit} requests {requests[unit]}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""RADIUS Access-Requests from concurrent clients, for bench/radius_bench.sh.

Each client is a thread with a socket of its own that sends PAP requests one
after another for its own user (USER-1, USER-2, ...) and times each answer.
The password is the user's next event-based code (HMAC-SHA-1 of the
counter under SEED_HEX, RFC 4226), or a fixed one with --static. Stops
after COUNT requests per client or SECONDS, whichever comes first; prints
one JSON object: requests, accepted, unanswered (no answer within 10 s),
per_second, p50_ms, p99_ms (of the answered).

usage: radius_load.py PORT SECRET USER SEED_HEX|--static=PASSWORD CLIENTS COUNT SECONDS
"""
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import threading
import time

port, secret, user, seed, clients, count, seconds = sys.argv[1:8]
port, clients, count, seconds = int(port), int(clients), int(count), float(seconds)
secret = secret.encode()


def hotp(key, counter):
    mac = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    o = mac[-1] & 15
    return str((struct.unpack(">I", mac[o:o + 4])[0] & 0x7FFFFFFF) % 10**6).zfill(6)


def access_request(ident, name, password):
    authenticator = os.urandom(16)
    padded = password.encode().ljust(16, b"\0")
    hidden, previous = b"", authenticator
    for i in range(0, len(padded), 16):
        pad = hashlib.md5(secret + previous).digest()
        previous = bytes(a ^ b for a, b in zip(padded[i:i + 16], pad))
        hidden += previous
    attributes = (bytes([1, 2 + len(name)]) + name.encode()
                  + bytes([2, 2 + len(hidden)]) + hidden
                  + bytes([4, 6]) + socket.inet_aton("127.0.0.1"))
    return struct.pack(">BBH", 1, ident, 20 + len(attributes)) + authenticator + attributes


latencies, accepted, unanswered = [], [0], [0]
lock = threading.Lock()
deadline = time.monotonic() + seconds


def client(n):
    name = user if seed.startswith("--static=") else f"{user}-{n}"
    key = None if seed.startswith("--static=") else bytes.fromhex(seed)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(10)
    mine, ok, lost = [], 0, 0
    for i in range(count):
        if time.monotonic() > deadline:
            break
        password = seed[len("--static="):] if key is None else hotp(key, i)
        packet = access_request(i % 256, name, password)
        start = time.monotonic()
        s.sendto(packet, ("127.0.0.1", port))
        try:
            answer = s.recv(4096)
            while answer[1] != i % 256:  # a late answer to an earlier request
                answer = s.recv(4096)
        except TimeoutError:
            lost += 1
            continue
        mine.append(time.monotonic() - start)
        ok += answer[0] == 2
    with lock:
        latencies.extend(mine)
        accepted[0] += ok
        unanswered[0] += lost


started = time.monotonic()
threads = [threading.Thread(target=client, args=(n + 1,)) for n in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
elapsed = time.monotonic() - started
latencies.sort()
pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000
print(json.dumps({"clients": clients, "requests": len(latencies), "accepted": accepted[0],
                  "unanswered": unanswered[0],
                  "per_second": len(latencies) / elapsed, "p50_ms": pick(0.50),
                  "p99_ms": pick(0.99)}))

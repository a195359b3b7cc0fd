#!/usr/bin/env python3
"""Sends wrong passwords for known customer IDs to quenmarkd on 127.0.0.1 at a steady rate,
each guess on a connection of its own from a loopback source address (127.0.0.2 upwards), until
it is terminated. On SIGTERM prints how the guesses were answered.

Usage: quenmarkd_guesser.py PORT RATE ADDRESSES ID [ID...]"""
import signal
import socket
import sys
import threading
import time

port, rate, addresses = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
ids = sys.argv[4:]
counts = {}
lock = threading.Lock()
stop = threading.Event()


def guess(n):
    source = "127.0.0.%d" % (2 + n % addresses)
    mid = ids[n % len(ids)]
    request = ("GET /tc/rates.cgi?V1&MID=%s&Pwd=wrong%d&ZIP=02134 HTTP/1.1\r\nHost: x\r\n\r\n"
               % (mid, n)).encode()
    what = "no answer"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30,
                                      source_address=(source, 0)) as s:
            s.sendall(request)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            body = data.split(b"\r\n\r\n", 1)[-1].strip().decode(errors="replace")
            what = {"ERR2147746304": "refused", "ERR2147746305": "busy"}.get(body, body[:20])
    except OSError as e:
        what = "error " + type(e).__name__
    with lock:
        counts[what] = counts.get(what, 0) + 1


def finish(*_):
    stop.set()


signal.signal(signal.SIGTERM, finish)
signal.signal(signal.SIGINT, finish)
n = 0
threads = []
start = time.monotonic()
while not stop.is_set():
    t = threading.Thread(target=guess, args=(n,), daemon=True)
    t.start()
    threads.append(t)
    n += 1
    stop.wait(max(0.0, start + n / rate - time.monotonic()))
# Answers still on their way are waited for a little; the rest count as "no answer".
deadline = time.monotonic() + 5
for t in threads:
    t.join(max(0.0, deadline - time.monotonic()))
with lock:
    counts["no answer"] = counts.get("no answer", 0) + sum(t.is_alive() for t in threads)
with lock:
    print("%d guesses: %s" % (n, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))

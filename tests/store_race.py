#!/usr/bin/env python3
"""Races on one token store through the real karvex binary, as several
servers would run them: every process its own connection.

- 20 rounds of 16 processes verifying one valid password for one serial:
  exactly one acceptance per round;
- 8 wrong passwords at once: the failure budget falls by exactly 8;
- verify, sync and unlock with different valid passwords at once: the
  replay guard ends at the newest accepted one (no lost update);
- processes killed with SIGKILL in the middle of their calls: every row
  still opens and the next login works.

Usage: store_race.py KARVEX_BINARY STORE   (an SQLite path or a URI)
Prints one line per check and "N passed, N failed"."""
import hashlib
import hmac
import json
import os
import random
import signal
import struct
import subprocess
import sys
import time

from check import check, finish

karvex, store = sys.argv[1], sys.argv[2]
SEED = b"12345678901234567890"
SEED_HEX = SEED.hex()
env = dict(os.environ)
env.pop("KARVEX_DB", None)


def hotp(counter, digits=6):
    mac = hmac.new(SEED, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % 10**digits).zfill(digits)


def karvex_run(*args, timeout=60):
    return subprocess.run([karvex, *args, "--db", store], env=env, capture_output=True,
                          text=True, timeout=timeout)


def start(*args):
    return subprocess.Popen([karvex, *args, "--db", store], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def at_once(commands):
    """Runs the commands concurrently; their exit statuses, in order."""
    procs = [start(*c) for c in commands]
    statuses = []
    for p in procs:
        try:
            p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
        statuses.append(p.returncode)
    return statuses


def enrol(serial):
    r = karvex_run("enrol", serial, "--hotp", "--seed-hex", SEED_HEX)
    if r.returncode != 0:
        raise SystemExit(f"enrol {serial} failed: {r.stderr}")


def inspect(serial):
    r = karvex_run("inspect", serial, "--json")
    return json.loads(r.stdout) if r.returncode == 0 else None


tag = f"{os.getpid()}-{int(time.time())}"

# One valid password, 16 processes at once, 20 rounds.
accepted = []
for round_ in range(20):
    serial = f"R{round_}-{tag}"
    enrol(serial)
    statuses = at_once([("verify", serial, hotp(0))] * 16)
    accepted.append(statuses.count(0))
    if any(s not in (0, 1) for s in statuses):
        check(f"round {round_}: every process ended with 0 or 1", False, str(statuses))
check("one acceptance in each of 20 rounds of 16 concurrent verifications",
      accepted == [1] * 20, str(accepted))

# Different wrong passwords at once: every failure booked (the same wrong
# password again is no new guess).
serial = f"G-{tag}"
enrol(serial)
statuses = at_once([("verify", serial, f"{i:06d}") for i in range(8)])
check("8 concurrent wrong passwords all refused", statuses == [1] * 8, str(statuses))
view = inspect(serial)
check("the budget fell by exactly 8", view is not None and view["failures_left"] == 2,
      str(view))

# Verify, sync and unlock with different valid passwords at once.
serial = f"M-{tag}"
enrol(serial)
calls = [("verify", serial, hotp(1), "-w", "10"), ("sync", serial, hotp(12)),
         ("unlock", serial, hotp(5)), ("verify", serial, hotp(8), "-w", "10"),
         ("sync", serial, hotp(20)), ("unlock", serial, hotp(3)),
         ("verify", serial, "000000"), ("sync", serial, "111111")]
counters = [1, 12, 5, 8, 20, 3, None, None]
statuses = at_once(calls)
won = [c for c, s in zip(counters, statuses) if s == 0 and c is not None]
view = inspect(serial)
check("mixed verify/sync/unlock: some accepted, wrong ones refused",
      bool(won) and statuses[6] == 1 and statuses[7] == 1, str(statuses))
check("mixed verify/sync/unlock: the guard holds the newest accepted password (no lost update)",
      view is not None and won and view["last_accepted"] == max(won) + 1,
      f"accepted counters {won}, state {view}")

# Clients killed in the middle of their calls.
serial = f"K-{tag}"
enrol(serial)
procs = [start("verify", serial, "000000") for _ in range(16)]
time.sleep(0.005)
for p in random.Random(7).sample(procs, 8):
    p.send_signal(signal.SIGKILL)
for p in procs:
    p.communicate(timeout=120)
view = inspect(serial)
check("after SIGKILL of clients the row opens", view is not None)
# 16 wrong passwords may have locked it: unlocking is the next login.
r = karvex_run("unlock", serial, hotp(0), timeout=60)
check("after SIGKILL of clients the next call works", r.returncode == 0, r.stdout + r.stderr)
r = karvex_run("list", "--json")
rows = json.loads(r.stdout) if r.returncode == 0 else []
check("every row of the store opens", rows and all(row["readable"] for row in rows),
      r.stderr)

finish()

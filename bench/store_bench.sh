#!/usr/bin/env bash
# The token stores at scale: ROWS tokens (default 10^6) imported into SQLite
# and into PostgreSQL, `karvex list --locked` over them with 100 tokens
# locked, `karvex rekey` of the SQLite store after a rotation, and a sustained verification load of 8 clients on PostgreSQL
# (bench/store_load.cpp). Starts a throwaway PostgreSQL
# (tests/servers/postgres.sh). Prints one JSON object.
# Usage: bench/store_bench.sh KARVEX KARVEX_STORE_LOAD WORK_DIR [ROWS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
karvex="$(realpath "$1")" load="$(realpath "$2")" work="$3" rows="${4:-1000000}"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
trap '"$here/../tests/servers/postgres.sh" stop "$work/pg"' EXIT
unset KARVEX_DB
printf '%s\n' 00112233445566778899aabbccddeeff >"$work/state.key"
chmod 600 "$work/state.key"
export KARVEX_STATE_KEY_FILE="$work/state.key"

# 1,000 load tokens of a known seed, the rest of random seeds; and the load
# tokens' passwords by counter.
python3 - "$work" "$rows" <<'PY'
import hashlib, hmac, os, random, struct, sys
work, rows = sys.argv[1], int(sys.argv[2])
seed = b"12345678901234567890"
rng = random.Random(1)
with open(f"{work}/seeds.csv", "w") as f:
    for i in range(1000):
        f.write(f"LOAD-{i},hex:{seed.hex()},hotp,sha1,0\n")
    for i in range(rows - 1000):
        f.write(f"S{i:07d},hex:{rng.randbytes(20).hex()},hotp,sha1,0\n")
def hotp(c):
    mac = hmac.new(seed, struct.pack(">Q", c), hashlib.sha1).digest()
    o = mac[-1] & 15
    return str((struct.unpack(">I", mac[o:o + 4])[0] & 0x7FFFFFFF) % 10**6).zfill(6)
with open(f"{work}/passwords", "w") as f:
    f.write("\n".join(hotp(c) for c in range(400)) + "\n")
PY

seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
lock_some() {  # 100 tokens, 10 wrong passwords each
    for i in $(seq 0 99); do printf 'S%07d\n' "$i"; done |
        xargs -P 4 -I{} sh -c 'for k in 1 2 3 4 5 6 7 8 9 10; do "$0" verify {} 000000 --db "$1" >/dev/null 2>&1; done' \
            "$karvex" "$1"
}
measure() {  # store name -> JSON fields
    local db="$1" import list locked
    import=$(seconds "$karvex" import --db "$db" "$work/seeds.csv")
    lock_some "$db"
    list=$(seconds "$karvex" list --locked --db "$db")
    locked=$("$karvex" list --locked --db "$db" 2>/dev/null | wc -l)
    printf '"import_seconds": %.2f, "import_rows_per_second": %.0f, "list_locked_seconds": %.2f, "locked": %d' \
        "$import" "$(echo "$rows / $import" | bc -l)" "$list" "$locked"
}

sqlite="$(measure "$work/tokens.db")"
# A rotation: a new key first, then karvex rekey moves every row to it.
"$karvex" keygen "$work/new.key" >/dev/null
cat "$work/new.key" "$work/state.key" >"$work/rotated.key"
chmod 600 "$work/rotated.key"
rekey=$(KARVEX_STATE_KEY_FILE="$work/rotated.key" seconds "$karvex" rekey --db "$work/tokens.db")
sqlite="$sqlite, $(printf '"rekey_seconds": %.2f, "rekey_rows_per_second": %.0f' \
    "$rekey" "$(echo "$rows / $rekey" | bc -l)")"
uri="$("$here/../tests/servers/postgres.sh" start "$work/pg")"
postgres="$(measure "$uri")"
loaded="$("$load" "$uri" LOAD- 1000 8 20 <"$work/passwords")"
printf '{"rows": %d, "sqlite": {%s}, "postgresql": {%s}, "load": %s}\n' \
    "$rows" "$sqlite" "$postgres" "$loaded"

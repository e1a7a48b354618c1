#!/usr/bin/env bash
# VPN sign-in through FreeRADIUS: Access-Requests per second and latency at
# 8 concurrent clients (bench/radius_load.py) through the shipped module
# and virtual server with the SQLite and the PostgreSQL store, beside the
# same server answering a static user from its files module (its own
# ceiling); and, to say where a request's time goes, the cost of starting
# the tool (karvex --version) and of one `karvex radius` run without
# FreeRADIUS. Starts a throwaway FreeRADIUS and PostgreSQL (tests/servers/),
# bounded in requests and seconds. Needs root (FreeRADIUS runs as the
# caller); prints one JSON object, {"skipped": why} without root.
# Usage: bench/radius_bench.sh KARVEX SOURCE_DIR WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
servers="$here/../tests/servers"
karvex="$(realpath "$1")" source_dir="$(realpath "$2")" work="$3"
if [ "$(id -u)" -ne 0 ] || ! command -v freeradius >/dev/null; then
    echo '{"skipped": "needs root and freeradius"}'
    exit 0
fi
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
trap '"$servers/freeradius.sh" stop "$work/radius"; "$servers/postgres.sh" stop "$work/pg"' EXIT
unset KARVEX_DB KARVEX_STORE_KEY_FILE KARVEX_CONFIG
umask 077
printf '%s\n' 00112233445566778899aabbccddeeff >"$work/state.key"
export KARVEX_STATE_KEY_FILE="$work/state.key"
seed=3132333435363738393031323334353637383930
clients=8

# The stores: one event-based token per client, and one for the runs
# without FreeRADIUS.
uri="$("$servers/postgres.sh" start "$work/pg")"
for db in "$work/tokens.db" "$uri"; do
    for n in $(seq "$clients") direct; do
        "$karvex" enrol "vpn-$n" --hotp --seed-hex "$seed" --db "$db" >/dev/null
    done
done
use_store() { printf 'db = %s\nstate_key_file = %s\ntimeout = 2\n' "$1" "$KARVEX_STATE_KEY_FILE" >"$work/karvex.conf"; }

# FreeRADIUS: the shipped karvex site, and a static site on a port of its own.
raddb="$("$servers/freeradius.sh" prepare "$work/radius")"
port="$("$servers/freeradius.sh" port)" static_port="$("$servers/freeradius.sh" port)"
sed "s|/usr/bin/karvex radius --config /etc/karvex/karvex.conf|$karvex radius --config $work/karvex.conf|" \
    "$source_dir/freeradius/mods-available/karvex" >"$raddb/mods-enabled/karvex"
sed -e "s|ipaddr = \*|ipaddr = 127.0.0.1|" -e "s|port = 1812|port = $port|" \
    "$source_dir/freeradius/sites-available/karvex" >"$raddb/sites-enabled/karvex"
cat >"$raddb/sites-enabled/static" <<CONF
server static {
	listen {
		type = auth
		ipaddr = 127.0.0.1
		port = $static_port
	}
	authorize {
		files
		pap
	}
	authenticate {
		Auth-Type PAP {
			pap
		}
	}
}
CONF
printf 'vpn-static Cleartext-Password := "123456"\n' >"$raddb/mods-config/files/authorize"
"$servers/freeradius.sh" start "$work/radius"
secret="$(cat "$work/radius/secret")"

load() { python3 "$here/radius_load.py" "$1" "$secret" "$2" "$3" "$clients" "$4" 20; }
loadavg="$(cut -d' ' -f1 /proc/loadavg)"  # what else the machine is doing
static="$(load "$static_port" vpn-static --static=123456 400)"
use_store "$work/tokens.db"
sqlite="$(load "$port" vpn "$seed" 100)"
use_store "$uri"
postgresql="$(load "$port" vpn "$seed" 100)"

# Where the time goes: N runs of the bare process, and of the program
# judging a code as FreeRADIUS would run it (its environment only).
runs=100
per_run_ms() {  # per_run_ms START_NS: milliseconds per run since then, a JSON number
    awk -v ns="$(($(date +%s%N) - $1))" -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
}
mean_ms() {  # mean_ms COMMAND...: the command's mean wall time over $runs runs
    local start
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
    per_run_ms "$start"
}
version_ms="$(mean_ms "$karvex" --version)"
python3 - "$seed" "$runs" >"$work/codes" <<'PY'
import hashlib, hmac, struct, sys
key = bytes.fromhex(sys.argv[1])
for c in range(int(sys.argv[2])):
    mac = hmac.new(key, struct.pack(">Q", c), hashlib.sha1).digest()
    o = mac[-1] & 15
    print(str((struct.unpack(">I", mac[o:o + 4])[0] & 0x7FFFFFFF) % 10**6).zfill(6))
PY
direct() {  # direct STORE: mean ms of one accepted run of karvex radius
    use_store "$1"
    local start accepted=0
    start=$(date +%s%N)
    while read -r code; do
        env -i USER_NAME='"vpn-direct"' USER_PASSWORD="\"$code\"" NAS_IP_ADDRESS=127.0.0.1 \
            "$karvex" radius --config "$work/karvex.conf" >/dev/null 2>&1 && accepted=$((accepted + 1))
    done <"$work/codes"
    echo "{\"ms\": $(per_run_ms "$start"), \"accepted\": $accepted}"
}
direct_sqlite="$(direct "$work/tokens.db")"
direct_postgresql="$(direct "$uri")"

cat <<JSON
{"static": $static, "sqlite": $sqlite, "postgresql": $postgresql,
 "loadavg": $loadavg, "cores": $(nproc), "version_ms": $version_ms, "runs": $runs, "libraries": $(ldd "$karvex" | grep -c '=>'),
 "direct": {"sqlite": $direct_sqlite, "postgresql": $direct_postgresql}}
JSON

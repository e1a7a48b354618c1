#!/usr/bin/env bash
# Whole processes, the CPU they cost (bench/process_cpu.py), each beside
# its peer in the same rounds: `karvex --version` and `karvex verify` on an
# SQLite store beside `oathtool -c`, and a pamtester sign-in through
# pam_karvex.so (SQLite) beside one through pam_oath (a users file), HOTP,
# a fresh code every run; and the same sign-in on a PostgreSQL store
# (tests/servers/postgres.sh). The PAM services are files of the bench's own
# under /etc/pam.d, removed on exit; without root that part is left out.
# Usage: startup_bench.sh BUILD_DIR WORK_DIR [RUNS]   (JSON on stdout)
set -euo pipefail
build="$(cd "$1" && pwd)" runs="${3:-200}"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$2" && mkdir -p "$2" && work="$(cd "$2" && pwd)"
karvex="$build/cli/karvex" module="$build/pam/pam_karvex.so"
seed=3132333435363738393031323334353637383930
services=(/etc/pam.d/karvex-bench-karvex /etc/pam.d/karvex-bench-oath /etc/pam.d/karvex-bench-permit
          /etc/pam.d/karvex-bench-karvex-pg)
trap 'rm -f "${services[@]}"; "$here/../tests/servers/postgres.sh" stop "$work/pg"' EXIT
umask 077
printf '00112233445566778899aabbccddeeff\n' >"$work/state.key"
export KARVEX_STATE_KEY_FILE="$work/state.key"
unset KARVEX_DB KARVEX_CONFIG KARVEX_STORE_KEY_FILE
"$karvex" enrol tool-user --hotp 0 --seed-hex "$seed" --db "$work/tool.db" >/dev/null
"$karvex" enrol alice --hotp 0 --seed-hex "$seed" --db "$work/pam.db" >/dev/null
"$karvex" enrol floor-user --hotp 0 --seed-hex "$seed" --db "$work/floor.db" >/dev/null
oathtool -w "$runs" -c 0 "$seed" >"$work/codes"

# Where the tool's start goes: empty programs linking what it links, the
# C++ runtime and SQLite as shared libraries (as the tool did) and linked
# in (as release builds do).
echo 'int main(void) { return 0; }' >"$work/empty.c"
cat >"$work/empty.cpp" <<'CPP'
#include <sqlite3.h>
#include <string>
int main(int argc, char** argv) {  // never true: SQLite and libstdc++ linked, not run
    if (argc > 99) return sqlite3_open(std::string(argv[0]).c_str(), nullptr);
    return 0;
}
CPP
gcc -O2 "$work/empty.c" -o "$work/empty-c"
g++ -O2 "$work/empty.cpp" -o "$work/empty-shared" -lsqlite3
g++ -O2 "$work/empty.cpp" -o "$work/empty-linked-in" -static-libstdc++ \
  -Wl,-Bstatic -lsqlite3 -Wl,-Bdynamic -lm
# The floor of a verification on SQLite: its store work alone, in C.
gcc -O2 "$here/sqlite_commit.c" -o "$work/sqlite-commit" -Wl,-Bstatic -lsqlite3 -Wl,-Bdynamic -lm

cpu=(python3 "$here/process_cpu.py" "$runs")
"${cpu[@]}" "oathtool=oathtool -c 5 $seed" "karvex --version=$karvex --version" \
  "karvex verify=$karvex verify tool-user @$work/codes --db $work/tool.db" \
  "empty C program=$work/empty-c" "empty C++, shared=$work/empty-shared" \
  "empty C++, linked in=$work/empty-linked-in" \
  "SQLite work alone=$work/sqlite-commit $work/floor.db floor-user" >"$work/tool.json"

if [ "$(id -u)" -eq 0 ] && [ -e /usr/lib/x86_64-linux-gnu/security/pam_oath.so ]; then
  printf 'db = %s\nstate_key_file = %s\n' "$work/pam.db" "$work/state.key" >"$work/karvex.conf"
  echo "auth required $module config=$work/karvex.conf" >"${services[0]}"
  echo "HOTP alice - $seed" >"$work/users.oath"
  echo "auth required pam_oath.so usersfile=$work/users.oath window=2" >"${services[1]}"
  echo "auth required pam_permit.so" >"${services[2]}"
  uri="$("$here/../tests/servers/postgres.sh" start "$work/pg")"
  "$karvex" enrol alice --hotp 0 --seed-hex "$seed" --db "$uri" >/dev/null
  printf 'db = %s\nstate_key_file = %s\n' "$uri" "$work/state.key" >"$work/karvex-pg.conf"
  echo "auth required $module config=$work/karvex-pg.conf" >"${services[3]}"
  "${cpu[@]}" "pamtester alone=pamtester karvex-bench-permit alice authenticate" \
    "pam_oath=pamtester karvex-bench-oath alice authenticate <@$work/codes" \
    "pam_karvex=pamtester karvex-bench-karvex alice authenticate <@$work/codes" \
    "pam_karvex, PostgreSQL=pamtester karvex-bench-karvex-pg alice authenticate <@$work/codes" \
    >"$work/pam.json"
else
  echo '{}' >"$work/pam.json"
fi
python3 - "$work/tool.json" "$work/pam.json" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import json, sys
print(json.dumps({"tool": json.load(open(sys.argv[1])), "pam": json.load(open(sys.argv[2])),
                  "load": float(sys.argv[3])}, indent=1))
PY

#!/usr/bin/env bash
# The karvex token stores through the real binary: the SQLite store's bad
# paths and rows, the PostgreSQL store's connection, table and permission
# errors, the administration commands on both stores, and the race suite
# (tests/store_race.py) on both. Starts a throwaway PostgreSQL
# (tests/servers/postgres.sh) and stops it on exit.
# Usage: store_suite.sh KARVEX_BINARY WORK_DIR
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/check.sh"
karvex="$(realpath "$1")" work="$2"
fresh_work "$work"
trap '"$here/servers/postgres.sh" stop "$work/pg"' EXIT
unset KARVEX_DB
private_state_key
umask 022

seed=3132333435363738393031323334353637383930

# --- SQLite: paths that are no store, and rows that hold no token data.
cd "$work"
while IFS='|' read -r what db message; do
    run verify SN0001 123456 --db "$db"
    check "sqlite: $what: exit 2" [ "$status" -eq 2 ]
    check "sqlite: $what: says '$message'" contains "$err" "$message"
done <<'CASES'
empty path||an empty --db names no store
in-memory database|:memory:|a store must be a file
SQLite URI|file:x.db|a store must be a file
SQLite URI with parameters|file:x.db?mode=memory|not a PostgreSQL connection string
missing file|missing.db|no store at missing.db
directory|.|is not a regular file
CASES
check "sqlite: a read command creates no store" [ ! -e missing.db ]
run list --db missing.db
check "sqlite: list on a missing store exits 2" [ "$status" -eq 2 ]

run enrol SN0001 --hotp --seed-hex "$seed" --db new.db
check "sqlite: enrol makes a store" [ "$status" -eq 0 ]
check "sqlite: a new store is 0600" [ "$(stat -c %a new.db)" = 600 ]
chmod 644 new.db
run list --db new.db
check "sqlite: a store readable by others is warned about" contains "$err" "readable by group or others"
chmod 600 new.db

python3 - "$work/new.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO karvex_tokens (user_id, token, updated) VALUES ('BLOB1', x'0102', 0)")
db.execute("INSERT INTO karvex_tokens (user_id, token, updated) VALUES ('NUL1', CAST(x'4100' AS TEXT), 0)")
db.commit()
PY
while IFS='|' read -r serial reason; do
    run verify "$serial" 123456 --db new.db
    check "sqlite: row $serial refused with exit 2" [ "$status" -eq 2 ]
    check "sqlite: row $serial: '$reason'" contains "$err" "the row of serial $serial $reason"
done <<'CASES'
BLOB1|does not hold text
NUL1|holds a NUL byte
CASES
# One bad row stops no listing and no rekey: named, skipped, exit 1.
run list --db new.db
check "sqlite: list with bad rows: the others listed, exit 1" \
    [ "$status" -eq 1 -a -n "$(contains "$out" "SN0001" && echo y)" ]
check "sqlite: list with bad rows: each named" \
    [ -n "$(contains "$err" "serial BLOB1 does not hold text" && contains "$err" "serial NUL1 holds a NUL byte" && echo y)" ]
run rekey --db new.db
check "sqlite: rekey with bad rows: the others done, the bad ones named, exit 1" \
    [ "$status" -eq 1 -a -n "$(contains "$out" "already current 1" && contains "$err" "BLOB1" && echo y)" ]
for serial in BLOB1 NUL1; do "$karvex" delete "$serial" --db new.db >/dev/null; done

# A full disk says so (SQLite itself calls it a disk I/O error). As root
# only: a small file system of its own, unmounted right after.
if [ "$(id -u)" -eq 0 ] && mkdir -p "$work/full" && mount -t tmpfs -o size=256k tmpfs "$work/full"; then
    "$karvex" enrol SN0001 --hotp --seed-hex "$seed" --db "$work/full/t.db" >/dev/null 2>&1
    dd if=/dev/zero of="$work/full/fill" bs=4k >/dev/null 2>&1
    for command in "enrol SN0002 --hotp --seed-hex $seed" "verify SN0001 755224" "list"; do
        run $command --db "$work/full/t.db"
        check "sqlite: full disk: $command says so, exit 2" \
            [ "$status" -eq 2 -a -n "$(contains "$err" "the disk holding it is full" && echo y)" ]
    done
    umount "$work/full"
fi

# A store this account cannot write: a clear error, at once, never a spin.
# Root writes any file, so as root the command runs as nobody.
cp new.db ro.db
as_reader=()
if [ "$(id -u)" -eq 0 ]; then
    chmod 644 ro.db
    as_reader=(runuser -u nobody -- env -u KARVEX_STATE_KEY_FILE)
else
    chmod 444 ro.db
fi
if [ "$(id -u)" -ne 0 ] || runuser -u nobody -- test -x "$karvex" -a -r "$work/ro.db"; then
    start=$SECONDS
    out="$("${as_reader[@]}" timeout 20 "$karvex" verify SN0001 755224 --db "$work/ro.db" 2>&1)"
    status=$?
    check "sqlite: read-only store: exit 2 within seconds" [ "$status" -eq 2 -a $((SECONDS - start)) -lt 15 ]
    check "sqlite: read-only store: says why" contains "$out" "readonly database"
else
    echo "# read-only store case left out: nobody cannot reach this checkout"
fi

# 16 processes making one new store at once.
pids=()
for i in $(seq 1 16); do
    "$karvex" enrol "SN-NEW-$i" --hotp --seed-hex "$seed" --db "$work/fresh.db" \
        >"$work/fresh.$i" 2>&1 &
    pids+=($!)
done
bad=0
for p in "${pids[@]}"; do wait "$p" || bad=$((bad + 1)); done
check "sqlite: 16 concurrent first opens of a new store all succeed ($bad failed)" [ "$bad" -eq 0 ]

# --- PostgreSQL: a server that is not there, a missing table, a role without rights.
uri="$("$here/servers/postgres.sh" start "$work/pg")" || { echo "FAIL: PostgreSQL did not start"; exit 1; }
port="${uri##*:}"; port="${port%%/*}"
closed="$(php -n -r '$s = stream_socket_server("tcp://127.0.0.1:0");
  echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);')"
run list --db "postgresql://karvex@127.0.0.1:$closed/karvex"
check "postgresql: no server: exit 2" [ "$status" -eq 2 ]
check "postgresql: no server: says so" contains "$err" "cannot connect to the PostgreSQL store"
run verify SN0001 123456 --db "$uri"
check "postgresql: missing table: exit 2" [ "$status" -eq 2 ]
check "postgresql: missing table: says so" contains "$err" "no table karvex_tokens"
run store init --db "$uri"
check "postgresql: store init" [ "$status" -eq 0 ]
"$karvex" enrol SN0001 --hotp --seed-hex "$seed" --db "$uri" >/dev/null 2>&1
psql -q "$uri" -c "CREATE ROLE reader LOGIN; GRANT SELECT ON karvex_tokens TO reader" >/dev/null
reader="${uri/karvex@/reader@}"
run verify SN0001 755224 --db "$reader"
check "postgresql: no right to write: exit 2" [ "$status" -eq 2 ]
check "postgresql: no right to write: says so" contains "$err" "permission denied"
run inspect SN0001 --db "$uri" --json
check "postgresql: nothing written without the right" contains "$out" '"failures_left":10'
run enrol SN0002 --hotp --seed-hex "$seed" --db "$reader"
check "postgresql: enrol without the right: exit 2" [ "$status" -eq 2 ]
"$karvex" delete SN0001 --db "$uri" >/dev/null

# --- The administration commands, on both stores.
esc=$'SN\e[31mRED'
for db in "$work/admin.db" "$uri"; do
    name=sqlite; [[ "$db" == postgresql://* ]] && name=postgresql
    for s in SN-A SN-B "$esc"; do "$karvex" enrol "$s" --hotp --seed-hex "$seed" --db "$db" >/dev/null 2>&1; done
    for i in $(seq 10); do "$karvex" verify SN-B "$(printf '%06d' "$i")" --db "$db" >/dev/null 2>&1; done
    run list --db "$db"
    check "$name: list shows 3 tokens" [ "$(wc -l <<<"$out")" -eq 3 ]
    check "$name: list shows no escape character" [ "$(tr -d -c '\033' <<<"$out")" = "" ]
    check "$name: list escapes the serial" contains "$out" 'SN\x1b[31mRED'
    run list --locked --db "$db"
    check "$name: list --locked shows only SN-B" [ "$(cut -d' ' -f1 <<<"$out")" = SN-B ]
    run list --json --db "$db"
    check "$name: list --json is valid JSON with 3 rows" \
        python3 -c 'import json,sys; rows = json.loads(sys.argv[1]); assert len(rows) == 3' "$out"
    check "$name: list --json escapes the serial" [ "$(tr -d -c '\033' <<<"$out")" = "" ]
    run export --db "$db"
    check "$name: export writes its mark, a header and 3 rows" [ "$(wc -l <<<"$out")" -eq 5 ]
    check "$name: export keeps seeds out" [ -z "$(grep -i "$seed" <<<"$out")" ]
    run export --db "$db" --show-seed --format json
    check "$name: export --show-seed writes seeds" contains "${out^^}" "${seed^^}"
    run delete SN-A --db "$db"
    check "$name: delete" [ "$status" -eq 0 ]
    run delete SN-A --db "$db"
    check "$name: delete of an unknown serial exits 2" [ "$status" -eq 2 ]
    run list --db "$db"
    check "$name: 2 tokens left" [ "$(wc -l <<<"$out")" -eq 2 ]
done
KARVEX_DB="$uri" run list
check "KARVEX_DB names the store" [ "$status" -eq 0 -a "$(wc -l <<<"$out")" -eq 2 ]

# --- Row binding, on both stores: a copied row, a spliced row, and a row
# from before binding (refused until store bind).
printf '%s\n' ffeeddccbbaa99887766554433221100 >"$work/store.key"
chmod 600 "$work/store.key"
for db in "$work/bound.db" "$uri"; do
    name=sqlite; [[ "$db" == postgresql://* ]] && name=postgresql
    sql() {
        if [ "$name" = sqlite ]; then
            python3 -c 'import sqlite3,sys; c = sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2]); c.commit()' "$db" "$1"
        else
            psql -q "$db" -c "$1" >/dev/null
        fi
    }
    "$karvex" delete OLD1 --db "$db" >/dev/null 2>&1
    "$karvex" enrol OLD1 --hotp --seed-hex "$seed" --db "$db" >/dev/null 2>&1   # before binding
    export KARVEX_STORE_KEY_FILE="$work/store.key"
    for s in MINE YOURS SPLICED; do
        "$karvex" delete "$s" --db "$db" >/dev/null 2>&1
        "$karvex" enrol "$s" --hotp --seed-hex "$seed" --db "$db" >/dev/null 2>&1
    done
    run verify OLD1 755224 --db "$db"
    check "$name binding: a row from before binding is refused" [ "$status" -eq 2 ]
    check "$name binding: ... and told how to bind it" contains "$err" "store bind"
    sql "UPDATE karvex_tokens SET token = (SELECT token FROM karvex_tokens WHERE user_id = 'MINE') WHERE user_id = 'YOURS'"
    run verify YOURS 755224 --db "$db"
    check "$name binding: a copied row is refused, exit 2" [ "$status" -eq 2 ]
    check "$name binding: ... with its own error" contains "$err" "fails its MAC"
    run inspect YOURS --db "$db" --json
    check "$name binding: ... and no failure was booked" [ "$status" -eq 2 ]
    # Spliced: the first 64 characters (48 bytes, 3 blocks) of MINE's token
    # data before the rest of SPLICED's.
    sql "UPDATE karvex_tokens SET token = substr((SELECT token FROM karvex_tokens WHERE user_id = 'MINE'), 1, 64) || substr(token, 65) WHERE user_id = 'SPLICED'"
    run verify SPLICED 755224 --db "$db"
    check "$name binding: a spliced row is refused" [ "$status" -eq 2 ]
    run verify MINE 755224 --db "$db"
    check "$name binding: a bound row verifies" [ "$status" -eq 0 ]
    # Laundering: a copy of MINE's token data with no MAC at all, among
    # bound rows, is tampering, and no blanket bind takes it in.
    sql "UPDATE karvex_tokens SET token = (SELECT token FROM karvex_tokens WHERE user_id = 'MINE'), mac = NULL WHERE user_id = 'YOURS'"
    run verify YOURS 287082 --db "$db"
    check "$name binding: an unbound copy among bound rows is refused" [ "$status" -eq 2 ]
    check "$name binding: ... as possible tampering, naming the row" contains "$err" "serial YOURS has no MAC in a table of bound rows: possible tampering"
    run store bind --db "$db"
    check "$name binding: a blanket bind of a table with bound rows is refused" [ "$status" -ne 0 ]
    check "$name binding: ... and asks for the rows by name" contains "$err" "--rows"
    err="$(env -u KARVEX_STORE_KEY_FILE "$karvex" enrol NOKEY --hotp --seed-hex "$seed" --db "$db" 2>&1 >/dev/null)"
    check "$name binding: a host without the store key writes no row among bound ones" \
        contains "$err" "holds bound rows, but this host has no store key"
    sql "UPDATE karvex_tokens SET token = (SELECT token FROM karvex_tokens WHERE user_id = 'MINE'), mac = 'x' WHERE user_id = 'YOURS'"
    run store bind --rows OLD1,YOURS,SPLICED --db "$db"
    check "$name binding: store bind --rows binds the old row and refuses the altered ones" \
        [ "$status" -eq 1 -a -n "$(contains "$out" "bound 1," && echo y)" ]
    run verify OLD1 755224 --db "$db"
    check "$name binding: the old row verifies once bound" [ "$status" -eq 0 ]
    run list --db "$db"
    check "$name binding: list marks the refused rows" contains "$out" "YOURS  refused: MAC wrong"
    # The races run without a store key, which a table of bound rows refuses.
    sql "DELETE FROM karvex_tokens WHERE mac IS NOT NULL"
    unset KARVEX_STORE_KEY_FILE
done

# --- Store names and masking: what --db and KARVEX_DB name, and no message
# carrying the password (SECRET in every hostile name). Each row: what,
# the name, the exit status, a part of the message ('-': none expected),
# and whether the password warning is due.
names_dir="$work/names"
mkdir -p "$names_dir"
cd "$names_dir"
while IFS='|' read -r what db want message warned; do
    db="${db//PORT/$port}" db="${db//CLOSED/$closed}"
    for via in --db KARVEX_DB; do
        if [ $via = --db ]; then run list --db "$db"; else KARVEX_DB="$db" run list; fi
        check "names via $via: $what: exit $want" [ "$status" -eq "$want" ]
        [ "$message" != - ] && check "names via $via: $what: says '$message'" contains "$err" "$message"
        check "names via $via: $what: no SECRET in any output" bash -c '! grep -q SECRET <<<"$0$1"' "$out" "$err"
        if [ "$warned" = yes ]; then
            check "names via $via: $what: the password is warned about" contains "$err" "~/.pgpass"
        else
            check "names via $via: $what: no password warning" bash -c '! grep -q pgpass <<<"$0"' "$err"
        fi
    done
done <<'CASES'
percent-encoding error|postgresql://karvex:p%ss-SECRET@127.0.0.1:PORT/karvex|2|invalid percent-encoded token|yes
malformed IPv6 URI|postgresql://karvex:SECRET@[::1|2|IPv6 host address|yes
upper-case scheme|PostgreSQL://karvex:SECRET@127.0.0.1:PORT/karvex|0|-|yes
POSTGRES scheme, no password|POSTGRES://karvex@127.0.0.1:PORT/karvex|0|-|no
keyword string, quoted password|host=127.0.0.1 port=PORT dbname=karvex user=karvex password='a "SECRET" b'|0|-|yes
keyword string, unquoted spaces|host=127.0.0.1 port=PORT password=a SECRET|2|not a PostgreSQL connection string|yes
keyword string, server down|host=127.0.0.1 port=CLOSED password=SECRET-pw dbname=karvex|2|cannot connect|yes
password as the host too|postgresql://karvex:SECRET@SECRET.invalid/karvex|2|cannot connect|yes
password in the query|postgresql://127.0.0.1:CLOSED/karvex?password=SECRET%zz|2|invalid percent-encoded token|yes
unknown keyword|dbname=karvex SECRET=1|2|not a PostgreSQL connection string|no
another scheme|mysql://karvex:SECRET@127.0.0.1/karvex|2|nor a file path|no
file name with =|./a=b.db|2|no store at ./a=b.db|no
CASES
check "names: no store file made from a name" [ -z "$(ls -A "$names_dir")" ]
printf 'db = postgresql://karvex:SECRET@127.0.0.1:%s/karvex\n' "$port" >"$work/karvex.conf"
chmod 600 "$work/karvex.conf"
KARVEX_CONFIG="$work/karvex.conf" run list
check "names: karvex.conf's password is no warning (a root-only file)" \
    [ "$status" -eq 0 -a -z "$(grep pgpass <<<"$err")" ]
cd "$work"

# --- Backup and restore, on both stores: export, import into an empty
# store, export again: the same bytes, and the same table (every column,
# the MAC remade under the store key). Row keys as hostile as each store
# holds; failures and a lock booked before the backup.
export KARVEX_STORE_KEY_FILE="$work/store.key"
# hostile_rows NAME DB TOKEN: rows under keys as hostile as the store
# holds, each with TOKEN; prints how many.
hostile_rows() {
    python3 - "$@" <<'PY'
import subprocess, sys
name, db, token = sys.argv[1:]
keys = ['BACK\\SL', 'lit\\x5c', 'new\nline', 'quo"te', 'com,ma', 'semi;colon', ' edge ',
        'uni\u00e9\u202ebidi', 'tab\there', '\\N', '\x1b[31mRED']
raw = [k.encode() for k in keys]
if name == 'sqlite':  # bytes that are not UTF-8 as well: SQLite keeps them
    import sqlite3
    raw.append(b'bytes\xff\xfe')
    c = sqlite3.connect(db)
    for k in raw:
        c.execute("INSERT INTO karvex_tokens (user_id, token, updated) VALUES (CAST(? AS TEXT), ?, 1234)", (k, token))
    c.commit()
else:
    for k in raw:
        subprocess.run(['psql', '-qX', db, '-v', 'k=' + k.decode(), '-v', 't=' + token], check=True,
                       input="INSERT INTO karvex_tokens (user_id, token, updated) VALUES (:'k', :'t', 1234)",
                       text=True, stdout=subprocess.DEVNULL)
print(len(raw))
PY
}
for db in "$work/backup.db" "$uri"; do
    name=sqlite; [[ "$db" == postgresql://* ]] && name=postgresql
    table() {  # every column of every row, in key order
        if [ $name = sqlite ]; then
            python3 -c 'import sqlite3,sys; c = sqlite3.connect(sys.argv[1]); c.text_factory = bytes
for r in c.execute("SELECT * FROM karvex_tokens ORDER BY user_id"): print(repr(r))' "$db"
        else
            psql -qAtX "$db" -c "SELECT * FROM karvex_tokens ORDER BY user_id"
        fi
    }
    "$karvex" delete SN-LOCKED --db "$db" >/dev/null 2>&1
    [ $name = postgresql ] && psql -q "$db" -c "DROP TABLE karvex_tokens" >/dev/null
    "$karvex" store init --db "$db" >/dev/null 2>&1
    token="$("$karvex" enrol SN-X --hotp --seed-hex "$seed" 2>/dev/null)"
    rows=$(($(hostile_rows $name "$db" "$token") + 2))
    # Unbound, in a table of no bound rows yet: bound by store bind, so
    # every row travels.
    "$karvex" store bind --db "$db" >/dev/null 2>&1
    "$karvex" enrol SN-LOCKED --totp=60 --algorithm sha512 --seed-hex "$seed" --db "$db" >/dev/null 2>&1
    "$karvex" enrol SN-HOTP --hotp=7 --algorithm sha256 --seed-hex "$seed" --db "$db" >/dev/null 2>&1
    for i in $(seq 10); do "$karvex" verify SN-LOCKED "$(printf '%06d' "$i")" --db "$db" >/dev/null 2>&1; done
    "$karvex" verify SN-HOTP 000000 --db "$db" >/dev/null 2>&1
    before="$(table)"
    for format in csv json; do
        run export --db "$db" --format $format
        check "$name backup $format: export" [ "$status" -eq 0 ]
        printf '%s\n' "$out" >"$work/backup1.$format"
        if [ $name = sqlite ]; then rm -f "$db"; else psql -q "$db" -c "DROP TABLE karvex_tokens" >/dev/null; fi
        run import --db "$db" "$work/backup1.$format"
        check "$name backup $format: import restores every row" \
            [ "$status" -eq 0 -a -n "$(contains "$out" "imported $rows, refused 0" && echo y)" ]
        run export --db "$db" --format $format
        printf '%s\n' "$out" >"$work/backup2.$format"
        check "$name backup $format: exported again, byte for byte" cmp -s "$work/backup1.$format" "$work/backup2.$format"
        check "$name backup $format: the same table, every column" [ "$(table)" = "$before" ]
        run inspect SN-LOCKED --db "$db" --json
        check "$name backup $format: the lock and the algorithm kept" \
            [ -n "$(contains "$out" '"failures_left":0' && contains "$out" '"sha512"' && echo y)" ]
        run import --db "$db" "$work/backup1.$format"
        check "$name backup $format: a second import refuses all, writes nothing" \
            [ "$status" -eq 2 -a "$(table)" = "$before" ]
    done
    # A row whose MAC fails is named and left out, never laundered.
    if [ $name = sqlite ]; then
        python3 -c 'import sqlite3,sys; c = sqlite3.connect(sys.argv[1]); c.execute("UPDATE karvex_tokens SET mac = NULL WHERE user_id = ?", ("SN-HOTP",)); c.commit()' "$db"
    else
        psql -q "$db" -c "UPDATE karvex_tokens SET mac = NULL WHERE user_id = 'SN-HOTP'" >/dev/null
    fi
    run export --db "$db"
    check "$name backup: a row failing its binding: exit 1, named" \
        [ "$status" -eq 1 -a -n "$(contains "$err" "SN-HOTP: no MAC" && echo y)" ]
    check "$name backup: ... and not in the backup" bash -c '! grep -q "^SN-HOTP," <<<"$0"' "$out"
    unset KARVEX_STORE_KEY_FILE
    export KARVEX_STORE_KEY_FILE="$work/store.key"
done
# From one store to the other: the SQLite backup (its keys PostgreSQL
# holds) restores on PostgreSQL, and comes back the same.
grep -v 'bytes\\xff' "$work/backup1.csv" >"$work/portable.csv"
psql -q "$uri" -c "DROP TABLE karvex_tokens" >/dev/null
run import --db "$uri" "$work/portable.csv"
check "backup: SQLite's backup restores on PostgreSQL" [ "$status" -eq 0 ]
unset KARVEX_STORE_KEY_FILE

# --- Races, on both stores.
echo "# race suite on SQLite"
python3 "$here/store_race.py" "$karvex" "$work/race.db" || failed=$((failed + 1))
echo "# race suite on PostgreSQL"
# A table of its own: the backups above left bound rows, which this host,
# without the store key now, must not write among.
psql -q "$uri" -c "DROP TABLE karvex_tokens" >/dev/null
python3 "$here/store_race.py" "$karvex" "$uri" || failed=$((failed + 1))

finish

#!/usr/bin/env bash
# One table for every front end, on SQLite and on a throwaway PostgreSQL
# (tests/servers/postgres.sh): a token enrolled through Karvex\PdoTokenStore
# is verified, listed, exported, rekeyed and bound by karvex and then
# verified in PHP again; and the two older layouts (the tool's tokens table,
# the PHP library's table without updated) are used as they are and moved
# by karvex store migrate without laundering a MAC.
# Usage: one_table_test.sh KARVEX_BINARY BRISALO_MODULE WORK_DIR
set -uo pipefail
# Stores are kept from other accounts, as PdoTokenStore asks (it warns
# about a SQLite file others can read).
umask 007
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/check.sh"
karvex="$(realpath "$1")" module="$(realpath "$2")" work="$3"
lib="$here/../php/lib"
fresh_work "$work"
trap '"$here/servers/postgres.sh" stop "$work/pg"' EXIT
unset KARVEX_DB KARVEX_STORE_KEY_FILE
private_state_key
mkdir -p "$work/lock"
old_key="$work/state.key"
printf '%s\n' ffeeddccbbaa99887766554433221100 >"$work/new.key"
cat "$work/new.key" "$old_key" >"$work/rotated.key"
printf '%s\n' 0f1e2d3c4b5a69788796a5b4c3d2e1f0 >"$work/store.key"
chmod 600 "$work"/*.key

# The PHP suite's HOTP token (php/lib/tests/check.php): its seed, and its
# password at a counter.
checks="$lib/tests/check.php"
seed_hex="$(php -n -r 'require $argv[1]; echo SEED_HEX;' -- "$checks")"
hotp() { php -n -r 'require $argv[1]; echo otp_at(SEED, (int)$argv[2]);' -- "$checks" "$1"; }
# A row MAC computed apart from both front ends: table, row key, token
# data and the digit count when the row keeps one.
row_mac() {
    python3 -c 'import hmac,sys; k = bytes.fromhex(open(sys.argv[1]).read().strip())
print(hmac.new(k, "\0".join(a for a in sys.argv[2:6] if a).encode(), "sha256").hexdigest())' \
        "$work/store.key" "$@"
}
# php_store STATE_KEY STORE_KEY|- CODE ARGS...: PHP with Karvex\PdoTokenStore
# as $s on the store under test ($dsn); CODE sees its arguments in $argv.
php_store() {
    local state="$1" store="$2" code="$3"; shift 3
    local binding=()
    [ "$store" != - ] && binding=(-d "brisalo.store_key_file=$store")
    php -n -d extension=pdo -d extension=pdo_sqlite -d extension=pdo_pgsql -d extension="$module" \
        -d brisalo.state_key_file="$state" -d brisalo.lock_dir="$work/lock" "${binding[@]}" \
        -r 'require $argv[1]; require $argv[2]; $s = new Karvex\PdoTokenStore(new PDO($argv[3]));
            $argv = array_slice($argv, 4); '"$code" -- "$lib/autoload.php" "$checks" "$dsn" "$@" 2>&1
}

uri="$("$here/servers/postgres.sh" start "$work/pg")" || { echo "FAIL: PostgreSQL did not start"; exit 1; }
port="${uri##*:}"; port="${port%%/*}"

for name in sqlite postgresql; do
    if [ $name = sqlite ]; then
        db="$work/store.db" dsn="sqlite:$work/store.db" explain="EXPLAIN QUERY PLAN"
        sql() { python3 -c 'import sqlite3,sys
c = sqlite3.connect(sys.argv[1]); rows = c.execute(sys.argv[2]).fetchall(); c.commit()
print("\n".join("|".join("" if v is None else str(v) for v in r) for r in rows))' "$db" "$1"; }
    else
        db="$uri" dsn="pgsql:host=127.0.0.1;port=$port;dbname=karvex;user=karvex" explain=EXPLAIN
        sql() { psql -qAtX "$db" -c "$1"; }
    fi
    fresh() { sql "DROP TABLE IF EXISTS karvex_tokens" &>/dev/null; sql "DROP TABLE IF EXISTS tokens" &>/dev/null; }
    fresh
    export KARVEX_STATE_KEY_FILE="$old_key"

    # --- Enrolled in PHP, worked on by karvex, verified in PHP again.
    out="$(php_store "$old_key" - 'echo $s->enrol("alice", 2, "SN-ALICE", HOTP_PARAMS);' )"
    check "$name: PHP enrols alice" [ "$out" = 0 ]
    check "$name: PHP writes updated" [ -n "$(sql "SELECT updated FROM karvex_tokens WHERE user_id = 'alice'")" ]
    run verify alice "$(hotp 0)" --db "$db"
    check "$name: karvex verifies PHP's token" [ "$status" -eq 0 ]
    run list --db "$db"
    check "$name: karvex lists it" grep -q '^alice  .*  kind event-based  ' <<<"$out"
    run export --db "$db"
    check "$name: karvex exports it" contains "$out" "alice,"
    run rekey --db "$db"
    check "$name: karvex rekeys PHP's table" [ "$status" -eq 0 ]
    KARVEX_STATE_KEY_FILE="$work/rotated.key" run rekey --db "$db"
    check "$name: ... to a new key" contains "$out" "rewritten 1,"
    KARVEX_STORE_KEY_FILE="$work/store.key" run store bind --db "$db"
    check "$name: karvex binds it" contains "$out" "bound 1,"
    check "$name: ... with the MAC PHP checks" \
        [ "$(sql "SELECT mac FROM karvex_tokens WHERE user_id = 'alice'")" = \
          "$(row_mac karvex_tokens alice "$(sql "SELECT token FROM karvex_tokens WHERE user_id = 'alice'")" \
             "$(sql "SELECT digits FROM karvex_tokens WHERE user_id = 'alice'")")" ]
    out="$(php_store "$work/new.key" "$work/store.key" 'echo $s->verify("alice", $argv[0]);' "$(hotp 0)")"
    check "$name: PHP refuses the password karvex accepted (the counter moved on)" \
        [ "$out" = $((0xF00007)) ]
    out="$(php_store "$work/new.key" "$work/store.key" 'echo $s->verify("alice", $argv[0]);' "$(hotp 1)")"
    check "$name: PHP verifies under the new key and the binding" [ "$out" = 0 ]
    out="$(php_store "$work/new.key" - '
        try { echo $s->enrol("nokey", 2, "SN-NOKEY", HOTP_PARAMS); } catch (Karvex\StoreException $e) { echo $e->getMessage(); }')"
    check "$name: PHP without the store key writes no row among bound ones" \
        contains "$out" "holds bound rows, but this host has no store key"

    # --- An 8-digit token enrolled by karvex on a bound table: PHP checks
    # the MAC over its digit count and holds passwords to that count.
    KARVEX_STATE_KEY_FILE="$work/new.key" KARVEX_STORE_KEY_FILE="$work/store.key" \
        run enrol bobby --seed-hex "$seed_hex" --digits 8 --db "$db"
    check "$name: karvex enrols an 8-digit token ($err)" [ "$status" -eq 0 ]
    KARVEX_STATE_KEY_FILE="$work/new.key" run code bobby -d 8 --db "$db"
    code8="$out"
    out="$(php_store "$work/new.key" "$work/store.key" '
        try { echo $s->verify("bobby", $argv[0]); } catch (InvalidArgumentException $e) { echo "refused"; }' \
        "${code8: -6}")"
    check "$name: PHP refuses the last six digits of an 8-digit code" [ "$out" = refused ]
    out="$(php_store "$work/new.key" "$work/store.key" 'echo $s->verify("bobby", $argv[0]);' "$code8")"
    check "$name: PHP verifies karvex's 8-digit token under its MAC" [ "$out" = 0 ]

    # --- Whether a row is bound, asked by every process that opens the
    # store, is answered from the index of bound rows, which the front end
    # makes with the table, with the mac column, or for a store without it.
    # The plan is asked over many unbound rows, as a real store has them.
    bound_plan() {  # bound_plan TABLE KEY_COLUMN
        sql "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 2000)
             INSERT INTO $1 ($2, token) SELECT 'fill' || n, 'x' FROM g" >/dev/null
        sql "ANALYZE $1" >/dev/null
        sql "$explain SELECT 1 FROM $1 WHERE mac IS NOT NULL LIMIT 1"
    }
    current="CREATE TABLE karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL, updated BIGINT, mac TEXT"
    current+=", digits INTEGER, unlock_failures INTEGER, unlock_since BIGINT, last_ok TEXT, last_wrong TEXT)"
    # what|opener|store key|table made before|table|key column
    while IFS='|' read -r what opener store_key create table key_column; do
        fresh
        [ -n "$create" ] && sql "$create" >/dev/null
        case $opener in
            php) php_store "$old_key" "$store_key" 'echo $s->enrol("carol", 2, "SN-CAROL", HOTP_PARAMS);' >/dev/null ;;
            *) if [ "$store_key" = - ]; then run $opener --db "$db"
               else KARVEX_STORE_KEY_FILE="$store_key" run $opener --db "$db"; fi ;;
        esac
        check "$name: $what: the plan reads $table through ${table}_bound" \
            contains "$(bound_plan $table $key_column)" "${table}_bound"
    done <<CASES
karvex store init makes the table|store init|-||karvex_tokens|user_id
karvex opens a table from before the index|list|-|$current|karvex_tokens|user_id
karvex with a store key adds mac|list|$work/store.key|CREATE TABLE karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL)|karvex_tokens|user_id
karvex opens the tool's older table|list|-|CREATE TABLE tokens (serial TEXT PRIMARY KEY, token TEXT NOT NULL, updated BIGINT, mac TEXT)|tokens|serial
PHP makes the table|php|-||karvex_tokens|user_id
PHP opens its older table|php|-|CREATE TABLE karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL, mac TEXT)|karvex_tokens|user_id
PHP with a store key adds mac|php|$work/store.key|CREATE TABLE karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL)|karvex_tokens|user_id
CASES
    if [ $name = postgresql ]; then
        # A role that may not make the index signs in without it.
        fresh
        sql "$current" >/dev/null
        sql "INSERT INTO karvex_tokens (user_id, token) VALUES ('SIGNER', '$("$karvex" enrol SIGNER --hotp --seed-hex "$seed_hex" 2>/dev/null)')" >/dev/null
        sql "CREATE ROLE signer LOGIN; GRANT SELECT, UPDATE ON karvex_tokens TO signer" >/dev/null
        run verify SIGNER "$(hotp 0)" --db "${uri/karvex@/signer@}"
        check "$name: a role without the right to index: karvex verifies ($err)" [ "$status" -eq 0 ]
        out="$(dsn="${dsn/user=karvex/user=signer}" php_store "$old_key" - 'echo $s->verify("SIGNER", $argv[0]);' "$(hotp 1)")"
        check "$name: ... and so does PHP ($out)" [ "$out" = 0 ]
        check "$name: ... without the index" [ -z "$(sql "SELECT indexname FROM pg_indexes WHERE indexname = 'karvex_tokens_bound'")" ]
        fresh
        sql "DROP ROLE signer" >/dev/null
    fi

    # --- Older layouts: used as they are, then moved. Each row's token
    # data from karvex enrol; MACs made here, under the old table's name.
    export KARVEX_STORE_KEY_FILE="$work/store.key"
    while IFS='|' read -r layout create key_column; do
        fresh
        sql "$create" >/dev/null
        for user in BOUND NOMAC WRONG; do
            token="$("$karvex" enrol "$user" --hotp --seed-hex "$seed_hex" 2>/dev/null)"
            table="$([ $layout = tool ] && echo tokens || echo karvex_tokens)"
            mac="'$(row_mac "$table" "$user" "$token")'"
            [ $user = NOMAC ] && mac=NULL
            [ $user = WRONG ] && mac="'$(row_mac "$table" BOUND "$token")'"
            sql "INSERT INTO $table ($key_column, token, mac) VALUES ('$user', '$token', $mac)" >/dev/null
        done
        run verify BOUND "$(hotp 0)" --db "$db"
        check "$name $layout layout: karvex verifies it as it is" [ "$status" -eq 0 ]
        if [ $layout = php ]; then
            out="$(php_store "$old_key" "$work/store.key" 'echo $s->verify("BOUND", $argv[0]);' "$(hotp 1)")"
            check "$name $layout layout: PHP verifies it as it is" [ "$out" = 0 ]
            counter=2
        else
            unset KARVEX_STORE_KEY_FILE
            run store migrate --db "$db"
            export KARVEX_STORE_KEY_FILE="$work/store.key"
            check "$name $layout layout: migrate without the store key is refused" \
                [ "$status" -eq 2 -a -n "$(contains "$err" "needs the store key" && echo y)" ]
            check "$name $layout layout: ... and changes nothing" [ "$(sql "SELECT count(*) FROM tokens")" = 3 ]
            counter=1
        fi
        old_macs="$(sql "SELECT $key_column, mac FROM $table WHERE $key_column <> 'BOUND' ORDER BY 1")"
        run store migrate --db "$db"
        check "$name $layout layout: migrate" [ "$status" -eq 0 ]
        check "$name $layout layout: the one table with every column" \
            [ "$(sql "SELECT count(*) FROM (SELECT user_id, token, updated, mac FROM karvex_tokens) t")" = 3 ]
        check "$name $layout layout: no old table left" [ -z "$(sql "SELECT 1 FROM tokens" 2>/dev/null)" ]
        check "$name $layout layout: no MAC laundered (NOMAC and WRONG as they were)" \
            [ "$(sql "SELECT user_id, mac FROM karvex_tokens WHERE user_id <> 'BOUND' ORDER BY 1")" = "$old_macs" ]
        run verify BOUND "$(hotp $counter)" --db "$db"
        check "$name $layout layout: karvex verifies after migrate" [ "$status" -eq 0 ]
        check "$name $layout layout: ... and writes updated" \
            [ -n "$(sql "SELECT updated FROM karvex_tokens WHERE user_id = 'BOUND'")" ]
        out="$(php_store "$old_key" "$work/store.key" 'echo $s->verify("BOUND", $argv[0]);' "$(hotp $((counter + 1)))")"
        check "$name $layout layout: PHP verifies after migrate" [ "$out" = 0 ]
        for user in NOMAC WRONG; do
            run verify $user "$(hotp 0)" --db "$db"
            check "$name $layout layout: $user still refused" [ "$status" -eq 2 ]
        done
        run store migrate --db "$db"
        check "$name $layout layout: migrate again: nothing to do" contains "$out" "nothing to do"
    done <<'LAYOUTS'
tool|CREATE TABLE tokens (serial TEXT PRIMARY KEY, token TEXT NOT NULL, updated BIGINT, mac TEXT)|serial
php|CREATE TABLE karvex_tokens (user_id TEXT PRIMARY KEY, token TEXT NOT NULL, mac TEXT)|user_id
LAYOUTS

    # --- Both tables: every command refuses, migrate too.
    sql "CREATE TABLE tokens (serial TEXT PRIMARY KEY, token TEXT NOT NULL)" >/dev/null
    for command in "list" "store migrate"; do
        run $command --db "$db"
        check "$name: both tables: $command refused" \
            [ "$status" -eq 2 -a -n "$(contains "$err" "both the table tokens" && echo y)" ]
    done
    unset KARVEX_STORE_KEY_FILE
done

finish

#!/usr/bin/env bash
# State keys through the real karvex binary: bad key files (each refused
# with its reason and exit 2, no store touched), keygen, key status, key
# files under careless and hostile hands (the public key in a file, an
# empty variable, the store key file, links, concurrent keygen runs), a
# rotation end to end with every field kept, and rekey interrupted by
# SIGKILL and run again.
# Usage: keys_test.sh KARVEX_BINARY WORK_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
karvex="$(realpath "$1")" work="$2"
fresh_work "$work"
cd "$work"
unset KARVEX_DB KARVEX_STATE_KEY_FILE
umask 022
seed=3132333435363738393031323334353637383930
hotp() {  # hotp COUNTER
    python3 -c 'import hmac,hashlib,struct,sys
m = hmac.new(b"12345678901234567890", struct.pack(">Q", int(sys.argv[1])), hashlib.sha1).digest()
o = m[-1] & 15
print(str((struct.unpack(">I", m[o:o+4])[0] & 0x7fffffff) % 10**6).zfill(6))' "$1"
}
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

# --- keygen
run keygen a.key
check "keygen writes a 0600 key file" [ "$status" -eq 0 -a "$(stat -c %a a.key)" = 600 ]
check "keygen prints nothing secret" [ -z "$(grep -F "$(cat a.key)" <<<"$out$err")" ]
check "the key is 32 hexadecimal digits" grep -Eqx '[0-9a-f]{32}' a.key
run keygen a.key
check "keygen refuses to overwrite" [ "$status" -eq 2 ] 
check "keygen says how to overwrite" contains "$err" "--force"
cp a.key a.before
run keygen a.key --force
check "keygen --force replaces" [ "$status" -eq 0 ] 
check "keygen --force made a new key" [ "$(cat a.key)" != "$(cat a.before)" ]
run keygen g.key --group "$(id -gn)"
check "keygen --group: 0640" [ "$(stat -c %a g.key)" = 640 ]

# --- bad key files: one line each naming the reason, exit 2, store untouched
export KARVEX_STATE_KEY_FILE="$work/a.key"
"$karvex" enrol SN0001 --hotp --seed-hex "$seed" --db store.db >/dev/null 2>&1
sum="$(md5sum <store.db)"
printf 'not a key\n' >malformed.key
openssl rand -base64 16 >base64.key 2>/dev/null || echo 'c2l4dGVlbiBieXRlcyBrZXk/Pw==' >base64.key
openssl rand -hex 32 >hex64.key 2>/dev/null || printf '%064d\n' 0 >hex64.key
cp a.key others.key && chmod 644 others.key
cp a.key groupw.key && chmod 620 groupw.key
cp a.key group.key && chmod 640 group.key
mkfifo fifo.key
mkdir dir.key
chmod 600 malformed.key base64.key hex64.key
while IFS='|' read -r name file reason; do
    KARVEX_STATE_KEY_FILE="$work/$file" run verify SN0001 "$(hotp 0)" --db store.db
    check "key file $name: exit 2" [ "$status" -eq 2 ]
    check "key file $name: '$reason'" contains "$err" "$reason"
    check "key file $name: names the file" contains "$err" "$work/$file"
done <<'CASES'
missing|none.key|not found
directory|dir.key|not a regular file
FIFO (no hang)|fifo.key|not a regular file
malformed|malformed.key|expected 32 hexadecimal digits or 16 characters on each line
openssl rand -base64 16|base64.key|expected 32 hexadecimal digits
openssl rand -hex 32|hex64.key|expected 32 hexadecimal digits
readable by others|others.key|readable by others
group-writable|groupw.key|writable by anyone but its owner
CASES
if [ "$(id -u)" -eq 0 ]; then
    cp a.key nobody.key && chown nobody nobody.key
    KARVEX_STATE_KEY_FILE="$work/nobody.key" run verify SN0001 "$(hotp 0)" --db store.db
    check "key file owned by another user: refused" contains "$err" "owner is not root or you"
fi
check "no bad key file changed the store" [ "$(md5sum <store.db)" = "$sum" ]
KARVEX_STATE_KEY_FILE="$work/group.key" run inspect SN0001 --db store.db
check "a group-readable key file is accepted" [ "$status" -eq 0 ]

run key status
check "key status names the file and the count" contains "$out" "$work/a.key"
check "key status shows no key" [ -z "$(grep -F "$(cat a.key)" <<<"$out")" ]
KARVEX_STATE_KEY_FILE="$work/malformed.key" run key status
check "key status of a bad file exits 2" [ "$status" -eq 2 ]
env -u KARVEX_STATE_KEY_FILE "$karvex" key status >"$work/out" 2>&1
check "key status of the default says it is not secret" grep -q "built-in default (not secret)" out

# --- careless and hostile hands. keygen without FILE must write the
# variable's file: should it write the system's instead, that is undone.
system_key_dir=/etc/karvex
[ -e "$system_key_dir" ] && system_key_dir=
# Each row the state key file (a name in
# $work, or "" for the variable set but empty), the store key file (- for
# none), the command, its exit status and what it must say.
printf 'RiverPineCloud42\n' >public.key
{ cat a.key; echo 526976657250696e65436c6f75643432; } >public-hex.key
cp a.key store.key && chmod 600 public.key public-hex.key store.key
cp store.key store-all.key && chmod 666 store-all.key
cp store.key store-groupw.key && chmod 620 store-groupw.key
ln -s store.key store-link.key
cp a.key rotate-others.key && chmod 644 rotate-others.key
ln -s a.key rotate-link.key
while IFS='|' read -r name state store args want_status want_text; do
    if [ "$state" = '""' ]; then export KARVEX_STATE_KEY_FILE=; else export KARVEX_STATE_KEY_FILE="$work/$state"; fi
    if [ "$store" = - ]; then unset KARVEX_STORE_KEY_FILE; else export KARVEX_STORE_KEY_FILE="$work/$store"; fi
    # shellcheck disable=SC2086  # the command's words
    run $args
    check "$name: exit $want_status" [ "$status" -eq "$want_status" ]
    check "$name: says '$want_text'" contains "$out$err" "$want_text"
done <<'CASES'
the public key in the file: every command warns|public.key|-|enrol PUB001 --hotp --seed-hex 3132333435363738393031323334353637383930 --db pub.db|0|holds the public built-in key
the public key in the file: key status warns|public.key|-|key status|0|warning: the state key file holds the public built-in key
the public key in hex, second line|public-hex.key|-|inspect SN0001 --db store.db|0|holds the public built-in key
empty variable: key status|""|-|key status|2|KARVEX_STATE_KEY_FILE is set but empty
empty variable: verify|""|-|verify SN0001 000000 --db store.db|2|KARVEX_STATE_KEY_FILE is set but empty
empty variable: inspect|""|-|inspect SN0001 --db store.db|2|KARVEX_STATE_KEY_FILE is set but empty
empty variable: keygen|""|-|keygen|2|KARVEX_STATE_KEY_FILE is set but empty
store key file in order|a.key|store.key|key status|0|rows: bound
store key file anyone may write|a.key|store-all.key|key status|2|store-all.key: readable by others
store key file group may write|a.key|store-groupw.key|key status|2|writable by anyone but its owner
store key file a link|a.key|store-link.key|key status|2|a symbolic link
store key file anyone may write: verify refuses|a.key|store-all.key|verify SN0001 000000 --db store.db|2|store key file
keygen --rotate of a file others may read|a.key|-|keygen rotate-others.key --rotate|2|readable by others; nothing changed
keygen --rotate through a link|a.key|-|keygen rotate-link.key --rotate|2|a symbolic link
CASES
export KARVEX_STATE_KEY_FILE="$work/a.key"
unset KARVEX_STORE_KEY_FILE
check "the refused rotation left the file as it was" cmp -s a.key rotate-others.key
check "the link was not replaced" [ -L rotate-link.key ]
if [ "$(id -u)" -eq 0 ]; then
    cp store.key store-nobody.key && chown nobody store-nobody.key
    KARVEX_STORE_KEY_FILE="$work/store-nobody.key" run key status
    check "store key file owned by another user: refused" contains "$out" "owner is not root or you"
fi
KARVEX_STATE_KEY_FILE="$work/env.key" run keygen
check "keygen without FILE writes KARVEX_STATE_KEY_FILE's file" \
    [ "$status" -eq 0 -a "$(stat -c %a env.key 2>/dev/null)" = 600 ]
if [ -n "$system_key_dir" ] && [ -e "$system_key_dir" ]; then
    rm -rf "$system_key_dir"
    check "keygen left the system's key file alone" false
fi

# Concurrent keygen runs take turns: 8 rotations of a one-key file keep
# every key up to the limit of 8 (the eighth run finds it full), and of 8
# runs making one new file exactly one writes it.
run keygen race.key
first="$(cat race.key)"
for i in 1 2 3 4 5 6 7 8; do "$karvex" keygen race.key --rotate >/dev/null 2>"race.$i.err" & done
wait
check "8 concurrent rotations: 8 keys, none lost" [ "$(sort -u race.key | wc -l)" -eq 8 ]
check "8 concurrent rotations: the first key still last" [ "$(tail -1 race.key)" = "$first" ]
check "8 concurrent rotations: the one too many says the file is full" \
    [ "$(cat race.*.err | grep -c 'keys already')" -eq 1 ]
pids=()
for i in 1 2 3 4 5 6 7 8; do "$karvex" keygen new-race.key >/dev/null 2>"new.$i.err" & pids+=($!); done
made=0
for pid in "${pids[@]}"; do wait "$pid" && made=$((made + 1)); done
check "8 concurrent keygen FILE: exactly one writes it" [ "$made" -eq 1 ]
check "8 concurrent keygen FILE: the others say it exists" [ "$(cat new.*.err | grep -c ' exists:')" -eq 7 ]
check "8 concurrent keygen FILE: one key, 0600" \
    [ "$(wc -l <new-race.key)" -eq 1 -a "$(stat -c %a new-race.key)" = 600 ]
check "no temporary file left" [ -z "$(ls | grep -E '\.key\.[A-Za-z0-9]{6}$')" ]

# --- rotation: sealed under A, opened under "B, A", back under B with every field
rm -f store.db
"$karvex" enrol SN0001 --hotp --seed-hex "$seed" --db store.db >/dev/null 2>&1
"$karvex" verify SN0001 "$(hotp 0)" --db store.db >/dev/null 2>&1          # replay guard: counter 1
"$karvex" verify SN0001 000000 --db store.db >/dev/null 2>&1               # one failure
before="$("$karvex" inspect SN0001 --db store.db --json 2>/dev/null)"
cp a.key old.key
run keygen a.key --rotate
check "keygen --rotate" [ "$status" -eq 0 -a "$(wc -l <a.key)" -eq 2 ]
check "keygen --rotate keeps the old key second" [ "$(tail -1 a.key)" = "$(cat old.key)" ]
head -1 a.key >new.key && chmod 600 new.key
run inspect SN0001 --db store.db --json
check "under 'B, A' the old token data opens, every field as before" [ "$out" = "$before" ]
KARVEX_STATE_KEY_FILE="$work/new.key" run inspect SN0001 --db store.db
check "not yet under B alone" [ "$status" -ne 0 ]
run verify SN0001 "$(hotp 0)" --db store.db
check "the replay guard survived the rotation" contains "$out" "KARV_ERR"
run verify SN0001 "$(hotp 1)" --db store.db
check "a login under 'B, A' is accepted" [ "$status" -eq 0 ]
KARVEX_STATE_KEY_FILE="$work/new.key" run inspect SN0001 --db store.db --json
check "the login moved the token data to B" [ "$status" -eq 0 -a "$(field "$out" last_accepted)" = 2 ]
KARVEX_STATE_KEY_FILE="$work/old.key" run inspect SN0001 --db store.db
check "and A alone no longer opens it" [ "$status" -ne 0 ]

# --- rekey: 20,000 rows, killed with SIGKILL in the middle, run again
rm -f big.db
export KARVEX_STATE_KEY_FILE="$work/old.key"
python3 -c 'import sys
for i in range(20000): print(f"BIG{i:05d},hex:{sys.argv[1]},hotp,sha1,{i}")' "$seed" >big.csv
"$karvex" import --db big.db big.csv >/dev/null 2>&1
export KARVEX_STATE_KEY_FILE="$work/a.key"
"$karvex" rekey --db big.db >/dev/null 2>&1 &
pid=$!
sleep 0.15
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
run rekey --db big.db
check "rekey after SIGKILL: exit 0" [ "$status" -eq 0 ]
check "rekey after SIGKILL: nothing unreadable" contains "$out" "unreadable under every key 0"
run rekey --db big.db
check "rekey again: all 20000 current" contains "$out" "rewritten 0, already current 20000"
KARVEX_STATE_KEY_FILE="$work/new.key" "$karvex" list --db big.db --json >big.json 2>/dev/null
check "every row opens under B alone" \
    python3 -c 'import json,sys; r = json.load(open(sys.argv[1])); assert len(r) == 20000 and all(x["readable"] for x in r)' big.json
KARVEX_STATE_KEY_FILE="$work/new.key" run inspect BIG00007 --db big.db --json
check "rekey kept the record's counter" [ "$(field "$out" counter)" = 7 ]
KARVEX_STATE_KEY_FILE="$work/other.key" "$karvex" keygen other.key >/dev/null 2>&1
"$karvex" enrol STRAY --hotp --seed-hex "$seed" --db big.db >/dev/null 2>&1
KARVEX_STATE_KEY_FILE="$work/other.key" run rekey --db big.db
check "rekey: rows under no key are listed, exit 1" [ "$status" -eq 1 ]
check "rekey: names them" contains "$err" "unreadable: BIG00000"

finish

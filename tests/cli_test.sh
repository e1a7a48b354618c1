#!/usr/bin/env bash
# The karvex tool through its real binary: each subcommand's main path and
# errors, exit codes, JSON shape, the store's atomicity, oathtool agreement.
# Usage: cli_test.sh KARVEX_BINARY
set -uo pipefail
source "$(dirname "$0")/check.sh"
karvex="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset KARVEX_STATE_KEY_FILE

seed=3132333435363738393031323334353637383930

# enrol
run enrol SN0001 --seed-hex "$seed" --plain
check "enrol --plain prints 256 characters" [ "$status" -eq 0 -a "${#out}" -eq 256 ]
run enrol SN0001 --seed-hex "$seed"
check "enrol makes a 30 s time-based record by default" [ "$status" -eq 0 -a "${#out}" -eq 384 ]
check "default key warning" contains "$err" "built-in default state key"
run enrol SN0001 --seed-hex "$seed" --totp --algorithm sha256 --uri
check "enrol with record" [ "$status" -eq 0 ]
token_line="$(head -1 <<<"$out")"
check "record token is 384 characters" [ "${#token_line}" -eq 384 ]
check "uri" contains "$out" "otpauth://totp/Karvex:SN0001?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Karvex&algorithm=SHA256&digits=6&period=30"
run enrol SN0001 --seed-hex "$seed" --hotp=5 --uri
check "hotp uri" contains "$out" "otpauth://hotp/Karvex:SN0001?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Karvex&algorithm=SHA1&digits=6&counter=5"
run enrol SN0001 --totp --qr
check "qr drawn" contains "$out" "█"
run enrol SN0001 --seed-hex "$seed" --totp --algorithm sha999
check "unknown algorithm exits 2" [ "$status" -eq 2 ]
check "unknown algorithm message" contains "$err" "unknown algorithm 'sha999'"
run enrol SN0001 --seed-hex 313
check "odd hex exits 2" [ "$status" -eq 2 ]
check "odd hex message" contains "$err" "not valid hexadecimal"
check "the seed is never echoed" bash -c "! grep -q 313 <<<\"$err\""
run enrol ABC --seed-hex "$seed"
check "short serial refused" contains "$err" "the serial must have 4 to 24 characters"
run enrol "$(printf 'S%.0s' $(seq 25))" --seed-hex "$seed"
check "25-character serial refused" contains "$err" "the serial must have 4 to 24 characters"
run enrol SN0001 --seed-hex 3132333435363738 --plain
check "short plain seed refused" contains "$err" "20 to 31 bytes"
run enrol --help
check "enrol --help" contains "$out" "--seed-hex"
for sub in verify sync unlock code inspect import demo; do
    run "$sub" --help
    check "$sub --help" [ "$status" -eq 0 ]
done

# verify, replay, code, inspect without a store
run enrol SN0002 --seed-hex "$seed" --totp=30
token="$out"
run code "$token"
pw="$out"
check "code prints six digits" grep -Eq '^[0-9]{6}$' <<<"$pw"
run verify "$token" "$pw"
check "verify accepted" [ "$status" -eq 0 ]
check "verify prints the result" contains "$out" "KARV_OK (0x0)"
token="$(tail -1 <<<"$out")"
check "updated token data printed" [ "${#token}" -eq 384 ]
run verify - "$pw" <<<"$token"
check "replay from stdin exits 1" [ "$status" -eq 1 ]
check "replay named" contains "$out" "KARV_ERR_REPLAY (0xf00005)"
run verify "$token" 1234
check "short password: exit 2" [ "$status" -eq 2 ]
check "short password: what was expected" contains "$err" "expected a password of 5 to 8 digits"
run verify "$token" 123456 --window 3
check "window 3: exit 2" [ "$status" -eq 2 ]
check "window 3: what was expected" contains "$err" "the window must be 0, 2, 5 or 10"
run verify "$pw" "$token"
check "token and password swapped: exit 2" [ "$status" -eq 2 ]
check "token and password swapped: said so" contains "$err" "looks like token data"
check "token and password swapped: the password not printed back" bash -c "! grep -q $pw <<<\"$out\""
run verfy "$token" "$pw"
check "a mistyped command: did you mean" contains "$err" "did you mean 'verify'"
run verify not-token-data 123456
check "bad token data" contains "$out" "KARV_ERR_DATA (0xf00001)"
run inspect "$token"
check "inspect shows serial" contains "$out" "serial         SN0002"
check "inspect hides the seed" bash -c "! grep -q $seed <<<\"$out\""
run inspect "$token" --show-seed --json
check "inspect --json --show-seed" contains "$out" "\"seed\":\"$seed\""
json_ok="$(php -r '$j = json_decode(stream_get_contents(STDIN), true);
  echo ($j["version"] === 2 && $j["kind"] === "time" && $j["algorithm"] === "sha1"
        && $j["step"] === 30 && $j["failures_left"] === 10 && $j["locked"] === false) ? "ok" : "bad";' <<<"$out")"
check "json shape" [ "$json_ok" = ok ]
run inspect garbage
check "inspect garbage exits 2" [ "$status" -eq 2 ]

# code agrees with oathtool
for alg in sha1 sha256 sha512; do
    run enrol SN0003 --seed-hex "$seed" --totp=30 --algorithm $alg
    run code "$out" --at 1700000000 --digits 8
    expected="$(oathtool --totp=$alg -d 8 --now @1700000000 $seed)"
    check "code agrees with oathtool ($alg)" [ "$out" = "$expected" ]
done
run enrol SN0003 --seed-hex "$seed" --hotp=7
run code "$out"
check "hotp code agrees with oathtool" [ "$out" = "$(oathtool -c 7 $seed)" ]

# the store
db="$work/tokens.db"
run enrol SN1000 --seed-hex "$seed" --totp --db "$db"
check "enrol into the store" [ "$status" -eq 0 ]
run enrol SN1000 --seed-hex "$seed" --totp --db "$db"
check "duplicate serial refused" [ "$status" -eq 2 ]
run code SN1000 --db "$db"
pw="$out"
run verify SN1000 "$pw" --db "$db"
check "verify by serial" [ "$status" -eq 0 ]
run verify SN1000 "$pw" --db "$db"
check "replay by serial" contains "$out" "KARV_ERR_REPLAY"
run verify SN9999 "$pw" --db "$db"
check "unknown serial exits 2" [ "$status" -eq 2 ]

# atomicity: several processes verify the same password on one row at once
run enrol SN2000 --seed-hex "$seed" --totp --db "$db"
run code SN2000 --db "$db"
pw="$out"
for i in 1 2 3 4 5 6; do
    ( "$karvex" verify SN2000 "$pw" --db "$db" >"$work/race.$i" 2>/dev/null; echo $? >"$work/race.$i.rc" ) &
done
wait
accepted="$(cat "$work"/race.*.rc | grep -c '^0$')"
replays="$(cat "$work"/race.[0-9] | grep -c KARV_ERR_REPLAY)"
check "exactly one process accepts" [ "$accepted" -eq 1 ]
check "the others are replays" [ "$replays" -eq 5 ]
run inspect SN2000 --db "$db" --json
left="$(php -r 'echo json_decode(stream_get_contents(STDIN), true)["failures_left"];' <<<"$out")"
check "the row counted every replay" [ "$left" -eq 5 ]

# import (every format and its refusals: import_test.sh)
printf 'serial,seed,kind\nIMP0001,hex:%s,hotp\n' "$seed" >"$work/seeds.csv"
run import --db "$db" "$work/seeds.csv"
check "import" [ "$status" -eq 0 ]
run inspect IMP0001 --db "$db" --json
check "imported hotp row" contains "$out" "\"kind\":\"event\""

# key file checks (the whole table is in keys_test.sh)
key="$work/key"
echo 00112233445566778899aabbccddeeff >"$key"
chmod 644 "$key"
KARVEX_STATE_KEY_FILE="$key" run enrol SN0004 --seed-hex "$seed"
check "key file readable by others refused" [ "$status" -eq 2 ]
check "and the reason given" contains "$err" "readable by others"
chmod 600 "$key"
KARVEX_STATE_KEY_FILE="$key" run enrol SN0004 --seed-hex "$seed"
check "private key file: no warning" [ -z "$err" ]
check "key never printed" bash -c "! grep -q 00112233 <<<\"$out$err\""

# demo
run demo
check "demo runs" [ "$status" -eq 0 ]
check "demo locks and unlocks" contains "$out" "KARV_ERR_LOCKED (0xf00008)"

finish

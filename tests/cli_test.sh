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
check "the replays booked nothing" [ "$left" -eq 10 ]

# A sign-in name too short for a serial: the row's key is the name, the
# token carries a serial of its own.
run enrol bob --serial SN-BOB-01 --seed-hex "$seed" --totp --db "$db"
check "enrol bob --serial stores the row under bob ($err)" [ "$status" -eq 0 ]
run code bob --db "$db"
run verify bob "$out" --db "$db"
check "bob's code is accepted" [ "$status" -eq 0 ]
run inspect bob --db "$db" --json
check "the token carries the serial given" contains "$out" '"SN-BOB-01"'

# One JSON shape: list's objects are inspect's, member for member, with the
# row's key added; null for "never" and for what the token has no value of;
# export's seed column is inspect's seed.
jdb="$work/json.db"
"$karvex" enrol JSON-TOTP --seed-hex "$seed" --totp --db "$jdb" >/dev/null 2>&1
"$karvex" enrol JSON-HOTP --seed-hex "$seed" --hotp=3 --db "$jdb" >/dev/null 2>&1
"$karvex" enrol joe --serial SN-JOE-01 --seed-hex "$seed" --hotp --db "$jdb" >/dev/null 2>&1
"$karvex" verify JSON-HOTP "$(oathtool -c 3 $seed)" --db "$jdb" >/dev/null 2>&1
for row in JSON-TOTP JSON-HOTP joe; do
    "$karvex" inspect "$row" --db "$jdb" --json --show-seed >"$work/inspect.$row.json" 2>/dev/null
done
"$karvex" list --db "$jdb" --json >"$work/list.json" 2>/dev/null
"$karvex" export --db "$jdb" --show-seed --format json >"$work/export.json" 2>/dev/null
shape="$(python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
listed = {r["row"]: r for r in json.load(open(work + "/list.json"))}
backup = json.load(open(work + "/export.json"))
exported = {dict(zip(backup["columns"], r))["user_id"]: dict(zip(backup["columns"], r))
            for r in backup["rows"]}
problems = []
for row in ("JSON-TOTP", "JSON-HOTP", "joe"):
    inspected = json.load(open(f"{work}/inspect.{row}.json"))
    seed = inspected.pop("seed")
    extra = {k: listed[row].pop(k) for k in ("row", "readable", "binding")}
    if inspected != listed[row]: problems.append(f"{row}: {inspected} != {listed[row]}")
    if extra != {"row": row, "readable": True, "binding": None}: problems.append(f"{row}: {extra}")
    if exported[row]["seed"] != seed: problems.append(f"{row}: export's seed differs")
t, h, j = (json.load(open(f"{work}/inspect.{r}.json")) for r in ("JSON-TOTP", "JSON-HOTP", "joe"))
expect = [(t, "schema", 1), (t, "step", 30), (t, "counter", None), (t, "last_accepted", None),
          (t, "locked", False), (t, "locked_since", None), (h, "step", None), (h, "counter", 4),
          (h, "last_accepted", 4), (j, "serial", "SN-JOE-01")]
problems += [f"{k}: {o[k]!r}, not {v!r}" for o, k, v in expect if o.get(k, "absent") != v]
print("; ".join(problems) or "ok")
PY
)"
check "inspect, list and export agree on the token's shape ($shape)" [ "$shape" = ok ]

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

# Answers that agree with what the token holds. A clock the test controls:
# --at, and locks made under a base year of 2000, which the engine dates
# 30 years back on the Unix scale, so they have long expired.
adb="$work/answers.db"
other="$work/other.key"
cp "$(dirname "$0")/fixtures/other_state_key.hex" "$other"
chmod 600 "$other"
json_field() { php -r '$v = json_decode(stream_get_contents(STDIN), true)[$argv[1]];
  echo is_bool($v) ? ($v ? "true" : "false") : $v;' "$1"; }
run enrol DRIFT01 --seed-hex "$seed" --totp --db "$adb"
run code DRIFT01 --db "$adb" --at "$(( $(date +%s) + 150 ))"
run sync DRIFT01 "$out" --db "$adb"
check "sync stores a drift" [ "$status" -eq 0 ]
drift="$("$karvex" inspect DRIFT01 --db "$adb" --json 2>/dev/null | json_field drift)"
run code DRIFT01 --db "$adb" --at 1700000000
check "code applies the stored drift ($drift steps)" [ "$drift" -ne 0 -a "$out" = "$(oathtool --totp --now @$((1700000000 + drift * 30)) $seed)" ]
run code "$(sed -n 1p <<<"$("$karvex" enrol V1TOKEN --seed-hex "$seed" --envelope 1 --plain 2>/dev/null)")" --at 1700000000
check "version 1 token data: no drift, the 60 s step" [ "$out" = "$(oathtool --totp -s 60 --now @1700000000 $seed)" ]
run enrol V1WARN --seed-hex "$seed" --envelope 1 --plain
check "version 1 enrolment warns that nothing guards it" contains "$err" "no replay guard and no failure budget"
while IFS='|' read -r name base_year locked; do
    serial="LOCK$base_year"
    "$karvex" enrol "$serial" --seed-hex "$seed" --totp --db "$adb" >/dev/null 2>&1
    for i in $(seq 10); do "$karvex" verify "$serial" "$(printf '%06d' "$i")" --base-year "$base_year" --db "$adb" >/dev/null 2>&1; done
    run inspect "$serial" --db "$adb" --json
    check "$name: failures used up" [ "$(json_field failures_left <<<"$out")" = 0 ]
    check "$name: inspect says locked $locked" [ "$(json_field locked <<<"$out")" = "$locked" ]
    run list --locked --db "$adb"
    if [ "$locked" = true ]; then check "$name: list --locked shows it" contains "$out" "$serial"
    else check "$name: list --locked leaves it out" bash -c "! grep -q $serial <<<\"\$0\"" "$out"; fi
done <<'LOCKS'
a lock of now|1970|true
a lock 30 years old|2000|false
LOCKS
while IFS='|' read -r name args expected; do
    # shellcheck disable=SC2086
    run $args
    check "$name: exit 2" [ "$status" -eq 2 ]
    check "$name: says '$expected'" contains "$err" "$expected"
done <<ROWS
base year 0|verify DRIFT01 123456 --base-year 0 --db $adb|--base-year: Value 0 not in range 1970 to 9999
base year -5|verify DRIFT01 123456 --base-year -5 --db $adb|not in range 1970 to 9999
base year 99999|sync DRIFT01 123456 --base-year 99999 --db $adb|not in range 1970 to 9999
code --at -1|code DRIFT01 --at -1 --db $adb|--at: must be 0 or later
an issuer with ':'|enrol URI0001 --issuer a:b --uri|the issuer may not hold a ':'
an account with ':'|enrol URI0001 --account a:b --qr svg:$work/x.svg|the account may not hold a ':'
a seed file without end|enrol URI0001 --seed-file /dev/zero|/dev/zero is larger than 4096 bytes
ROWS
run verify - 123456 </dev/zero
check "token data from an endless standard input: exit 2" [ "$status" -eq 2 ]
check "... said so" contains "$err" "longer than 4096 bytes"
run inspect DRIFT01 --db "$adb" --json
check "refused options booked no failure" [ "$(json_field failures_left <<<"$out")" = 10 ]
check "a refused URI wrote no image" [ ! -e "$work/x.svg" ]
for command in "verify DRIFT01 123456" "sync DRIFT01 123456" "unlock DRIFT01 123456" "code DRIFT01" "inspect DRIFT01"; do
    # shellcheck disable=SC2086
    KARVEX_STATE_KEY_FILE="$other" run $command --db "$adb"
    check "${command%% *} under an unknown key: exit 2" [ "$status" -eq 2 ]
    check "${command%% *} under an unknown key: said so" contains "$err" "opens under none of the keys in $other"
done

# The command line itself.
while IFS='|' read -r name args stream expected; do
    # shellcheck disable=SC2086
    run $args
    [ "$stream" = out ] && text="$out" || text="$err"
    check "$name: '$expected'" contains "$text" "$expected"
done <<'ROWS'
Usage names the program|--help|out|Usage: karvex [OPTIONS] SUBCOMMAND
nested usage|help store init|out|Usage: karvex store init [OPTIONS]
karvex help|help|out|Search windows:
karvex version|version|out|karvex 1.
the version flag|--version|out|karvex 1.
--help lists every command|--help|out|a guided run on a temporary store
-h after an option lists them too|--verbose -h|out|a guided run on a temporary store
no command|--verbose|err|karvex: A subcommand is required
parser errors prefixed|verify|err|karvex: token is required
nested did you mean (store)|store innit|err|did you mean 'store init'?
nested did you mean (key)|key statsu|err|did you mean 'key status'?
no such help topic|help stor|err|karvex: no command 'stor'
ROWS
run verify --help
check "a subcommand's help has no footer of its own" bash -c "! grep -q 'Exit status' <<<\"\$0\"" "$out"
run --help
check "the footer once" [ "$(grep -c 'Exit status' <<<"$out")" -eq 1 ]

# Attacks on the verifying commands, each refused without spending the
# token's failure budget (a hotp token: its first password is 755224, its
# second 287082, with --digits 8 the first is 84755224).
gdb="$work/guard.db"
left_of() { "$karvex" inspect "$1" --db "$gdb" --json 2>/dev/null | json_field failures_left; }
attack() {  # serial, enrol options: a fresh token
    "$karvex" enrol "$1" --hotp --seed-hex "$seed" --db "$gdb" "${@:2}" >/dev/null 2>&1
}
while IFS='|' read -r name serial digits command expect_status left; do
    attack "$serial" --digits "$digits"
    eval "$command"
    check "$name: exit $expect_status" [ "$status" -eq "$expect_status" ]
    check "$name: $left failures left" [ "$(left_of "$serial")" = "$left" ]
done <<'ROWS'
the last five digits of a code|GDFIVE|6|run verify GDFIVE 55224 --db "$gdb"|2|10
a six-digit code for an eight-digit token|GDEIGHT|8|run verify GDEIGHT 755224 --db "$gdb"|2|10
the eight-digit token's own code|GD8B|8|run verify GD8B 84755224 --db "$gdb"|0|10
one wrong code retried five times|GRETRY|6|for i in 1 2 3 4 5; do run verify GRETRY 111111 --db "$gdb"; done|1|9
a valid code sent again|GTWICE|6|run verify GTWICE 755224 --db "$gdb"; run verify GTWICE 755224 --db "$gdb"|1|10
unlock with a window of 60|GWIDE|6|run unlock GWIDE 755224 --window 60 --db "$gdb"|2|10
ROWS
# Unlock is metered: ten wrong unlocks of a locked token, then even the
# right password is refused until an administrator clears the count.
attack GLOCK
for i in $(seq 10); do "$karvex" verify GLOCK "$(printf '%06d' "$i")" --db "$gdb" >/dev/null 2>&1; done
for i in $(seq 11 20); do "$karvex" unlock GLOCK "$(printf '%06d' "$i")" --db "$gdb" >/dev/null 2>&1; done
run unlock GLOCK 755224 --db "$gdb"
check "unlock after ten wrong unlocks is refused" contains "$out" "KARV_ERR_LOCKED"
check "... and says who clears it" contains "$err" "unlock --reset"
run unlock GLOCK --reset --db "$gdb"
check "unlock --reset clears the count" [ "$status" -eq 0 ]
check "... without unlocking" [ "$(left_of GLOCK)" = 0 ]
run unlock GLOCK 755224 --db "$gdb"
check "then the right password unlocks" [ "$status" -eq 0 ]

# demo
run demo
check "demo runs" [ "$status" -eq 0 ]
check "demo locks and unlocks" contains "$out" "KARV_ERR_LOCKED (0xf00008)"

finish

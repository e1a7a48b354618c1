#!/usr/bin/env bash
# karvex import through the real binary: a table of accepted and refused
# rows per format (the tool's CSV, OATH CSV and pskc2csv's output, PSKC
# plain and encrypted, made with Debian's python3-pskc), the all-or-nothing
# cases, and no seed in any message.
# Usage: import_test.sh KARVEX_BINARY WORK_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
karvex="$(realpath "$1")" work="$2"
fresh_work "$work"
cd "$work"
unset KARVEX_DB KARVEX_STORE_KEY_FILE
private_state_key
pyd=/usr/bin/python3  # Debian's, with python3-pskc
seed=3132333435363738393031323334353637383930
b32=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ
"$karvex" store init --db rows.db >/dev/null
all_errors=""

# One row (or file) at a time, rehearsed: "ok" or the reason it is refused.
try() {  # try FORMAT CONTENT EXPECTED
    printf '%b' "$2" >row.csv
    run import --db rows.db --format "$1" --dry-run row.csv
    all_errors+="$err"
    if [ "$3" = ok ]; then
        check "$1 accepts $(head -c 60 <<<"$2" | tr '\n' ' ')" [ "$status" -eq 0 ]
    else
        check "$1 refuses ($3)" contains "$err" "$3"
        check "$1 refusal exits 2 ($3)" [ "$status" -eq 2 ]
    fi
}
while IFS='|' read -r format content expected; do
    try "$format" "${content//SEED/$seed}" "$expected"
done <<CASES
karvex|K001,hex:SEED,totp,sha256,30\n|ok
karvex|K002,base32:gezd gnbv-GY3T qojq gezdgnbvgy3tqojq==,hotp,SHA1,5\n|ok
karvex|K003,hex:SEED,plain\n|ok
karvex|"K,004",hex:SEED\n|ok
karvex|\xEF\xBB\xBFserial;seed;kind\r\nK005;hex:SEED;totp\r\n|ok
karvex|K006,SEED\n|encoding is not given
karvex|K007,hex:31323,totp\n|not valid hexadecimal
karvex|K008,base32:ABC1DEF,totp\n|not valid Base32
karvex|K009,hex:SEED,bogus\n|unknown kind
karvex|K010,hex:SEED,totp,md4\n|unknown algorithm
karvex|K011,hex:SEED,totp,sha1,4294967326\n|the time step must be 1 to 255 seconds
karvex|K012,hex:SEED,hotp,sha1,-1\n|the counter must be 0 to 2147483647
karvex|SSSSSSSSSSSSSSSSSSSSSSSSS,hex:SEED\n|the serial must have 4 to 24 characters
karvex|K013,hex:3132\n|the seed must have
karvex|K014,"hex:SEED\n|a quote is not closed
oath|O001,SEED,TOTP,8,30\n|ok
oath|O002,SEED,hotp,6,5\n|ok
oath|O003,base32:$b32,TOTP,6,60\n|ok
oath|serial,secret,algorithm,response.length,time_interval\nO004,SEED,urn:ietf:params:xml:ns:keyprov:pskc:totp,6,30\n|ok
oath|O005,SEED,TOTP,9,30\n|the digits must be 5 to 8
oath|O006,SEED,TOTP,8,256\n|the time step must be 1 to 255 seconds
oath|O007,SEED,SMS,6,30\n|unknown kind
karvex|K015,hex:SEED,totp,HMAC-SHA-256,30\n|ok
karvex|AB\0CD,hex:SEED\n|holds a control character
karvex|AB\xe2\x80\xaeCD,hex:SEED\n|the serial AB\\xe2\\x80\\xaeCD holds
oath|serial,secret,type,suite\nO008,SEED,totp,HMAC-WHIRL\n|suite HMAC-WHIRL is not one
oath|serial,secret,algorithm,response_length,colour\nO009,SEED,totp,8,red\n|column 'colour' is not one
oath|O010,SEED,TOTP,8,30,x\n|expected at most 5 fields
oath|serial,secret,time_offset\nO011,SEED,30\n|time_offset 30 (only 0
CASES

# PSKC: plain, under a pre-shared key, under a password; pskc2csv's output.
$pyd - <<'PY'
import pskc
def container(name, setup=None):
    p = pskc.PSKC()
    p.add_key(serial='P001', secret=b'12345678901234567890',
              algorithm='urn:ietf:params:xml:ns:keyprov:pskc:hotp', response_length=6, counter=7)
    p.add_key(serial='P002', secret=b'12345678901234567890',
              algorithm='urn:ietf:params:xml:ns:keyprov:pskc:totp', response_length=8, time_interval=30)
    if setup:
        setup(p)
        p.mac.setup(algorithm='hmac-sha1')
    p.write(name)
container('plain.pskcxml')
container('psk.pskcxml', lambda p: p.encryption.setup_preshared_key(
    algorithm='AES128-CBC', key=bytes.fromhex('12345678901234567890123456789012'), key_name='PSK'))
container('password.pskcxml', lambda p: p.encryption.setup_pbkdf2('qwerty', iterations=1000))
PY
printf '12345678901234567890123456789012\n' >psk.hex
printf '00000000000000000000000000000000\n' >wrong.hex
printf 'qwerty\n' >password.txt
printf 'wrong\n' >wrong.txt
chmod 600 psk.hex wrong.hex password.txt wrong.txt
pskc2csv -s psk.hex psk.pskcxml >pskc2csv.csv 2>/dev/null
# Hostile containers, each one change to a good one: a '=' inside Base64,
# PBKDF2 counts past the ceiling (one that wraps to 1 in 32 bits, one that
# runs for minutes), a document type with a quadratic entity blowup, a
# serial with a bidirectional override, an algorithm with a forged line.
$pyd - <<'PY'
import re
plain = open('plain.pskcxml').read()
password = open('password.pskcxml').read()
def write(name, text):
    open(name, 'w').write(text)
write('midpad.pskcxml', re.sub(r'(<pskc:Secret>\s*<pskc:PlainValue>)[^<]*', r'\1MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=MTIz', plain, count=1))
for name, count in (('wrap.pskcxml', '4294967297'), ('slow.pskcxml', '2000000000')):
    write(name, re.sub(r'<IterationCount>\d+<', f'<IterationCount>{count}<', password))
write('blowup.pskcxml', plain.replace('<pskc:KeyContainer', '<!DOCTYPE pskc:KeyContainer [<!ENTITY e "' + 'A' * 100000 + '">]>\n<pskc:KeyContainer', 1).replace('P001', '&e;' * 10000))
write('bidi.pskcxml', plain.replace('P001', 'P0\u202e01'))
write('forged.pskcxml', plain.replace('pskc:hotp"', 'pskc:hotp&#10;imported 2, refused 0"', 1))
write('suite.pskcxml', plain.replace('<pskc:AlgorithmParameters>', '<pskc:AlgorithmParameters><pskc:Suite>HMAC-RIPEMD160</pskc:Suite>', 1))
write('drift.pskcxml', plain.replace('<pskc:Data>', '<pskc:Data><pskc:TimeDrift><pskc:PlainValue>4</pskc:PlainValue></pskc:TimeDrift>', 1))
write('hex.pskcxml', plain.replace('Length="6"', 'Length="6" Encoding="HEXADECIMAL"', 1))
write('digits.pskcxml', plain.replace('Length="6"', 'Length="4294967301"', 1))
PY
while IFS='|' read -r name file options expected; do
    # shellcheck disable=SC2086
    run import --db rows.db --format pskc --dry-run $options "$file"
    all_errors+="$err"
    if [ "$expected" = ok ]; then
        check "pskc $name: accepted" [ "$status" -eq 0 ]
        check "pskc $name: two keys" contains "$out" "would import 2"
    else
        check "pskc $name: refused ($expected)" contains "$err" "$expected"
    fi
done <<'CASES'
plain|plain.pskcxml||ok
pre-shared key|psk.pskcxml|--pskc-key-file psk.hex|ok
password (PBKDF2)|password.pskcxml|--pskc-password-file password.txt|ok
no key given|psk.pskcxml||give it with --pskc-key-file
wrong key|psk.pskcxml|--pskc-key-file wrong.hex|wrong key
no password given|password.pskcxml||give it with --pskc-password-file
wrong password|password.pskcxml|--pskc-password-file wrong.txt|wrong key or password
Base64 padding inside|midpad.pskcxml||key 1: refused: a plain value is not Base64
PBKDF2 count that wraps|wrap.pskcxml|--pskc-password-file password.txt|must be 1 to 1000000, this file asks for 4294967297
PBKDF2 count of minutes|slow.pskcxml|--pskc-password-file password.txt|must be 1 to 1000000
entity blowup|blowup.pskcxml||declares a document type
bidirectional override|bidi.pskcxml||the serial P0\xe2\x80\xae01 holds
forged line|forged.pskcxml||is neither HOTP nor TOTP
unknown suite|suite.pskcxml||suite HMAC-RIPEMD160 is not one
time drift|drift.pskcxml||Data/TimeDrift is not
hexadecimal response|hex.pskcxml||response encoding HEXADECIMAL
response length that wraps to 5|digits.pskcxml||key 1: refused: the digits must be 5 to 8
key file /dev/zero|psk.pskcxml|--pskc-key-file /dev/zero|/dev/zero is larger than 4096 bytes
CASES
check "pskc: a forged line stays on its line" bash -c "! grep -q '^imported' <<<\"\$0\"" "$all_errors"
run import --db rows.db --format oath --dry-run pskc2csv.csv
check "pskc2csv's output imports as OATH CSV" [ "$status" -eq 0 ]
run import --db rows.db /dev/zero
check "import /dev/zero: a ceiling, not an exhausted memory" contains "$err" "/dev/zero is larger than 128 MiB"

# The imported tokens show the seed's passwords (RFC 4226 counter 7).
run import --db pskc.db --format pskc --pskc-key-file psk.hex psk.pskcxml
check "pskc: imported" [ "$status" -eq 0 ]
run code P001 --db pskc.db
check "pskc: the HOTP token's counter and seed" [ "$out" = "$(oathtool -c 7 "$seed")" ]
run code P002 --db pskc.db --digits 8 --at 1700000000
check "pskc: the TOTP token's step and seed" [ "$out" = "$(oathtool --totp -d 8 --now @1700000000 "$seed")" ]

# Every suite spelling maps to its algorithm, from PSKC and from an OATH
# suite column: the imported token's password is the one an independent
# client computes (pyotp; SM3 through Python's OpenSSL; MD5 through
# Python's hmac, since pyotp reads four bytes past a 16-byte MAC, which the
# engine takes as zeros).
suites="HMAC-SHA1 HMAC-SHA224 HMAC-SHA-256 HMAC-SHA384 HMAC-SHA-512 HMAC-MD5 HMAC-SM3 SHA256"
$pyd - $suites <<'PY'
import sys, pskc
p = pskc.PSKC()
with open('suites.csv', 'w') as csv:
    csv.write('serial,secret,type,suite,response_length,time_interval\n')
    for i, suite in enumerate(sys.argv[1:]):
        p.add_key(serial=f'ALG{i}', secret=b'12345678901234567890', response_length=8,
                  algorithm='urn:ietf:params:xml:ns:keyprov:pskc:totp', time_interval=30,
                  algorithm_suite=suite)
        csv.write(f'ALG{i},{b"12345678901234567890".hex()},totp,{suite},8,30\n')
p.write('suites.pskcxml')
PY
reference() {  # reference SUITE TIME: the 8-digit TOTP an independent client computes
    $pyd - "$1" "$2" <<'PY'
import base64, hashlib, hmac, struct, sys, pyotp
suite, when = sys.argv[1].upper().replace('HMAC-', '').replace('-', ''), int(sys.argv[2])
secret = b'12345678901234567890'
if suite == 'MD5':
    mac = hmac.new(secret, struct.pack('>Q', when // 30), 'md5').digest() + bytes(4)
    o = mac[15] & 15
    print('%08d' % ((int.from_bytes(mac[o:o + 4], 'big') & 0x7fffffff) % 10**8))
else:
    digest = (lambda d=b'': hashlib.new('sm3', d)) if suite == 'SM3' else getattr(hashlib, suite.lower())
    print(pyotp.TOTP(base64.b32encode(secret), digits=8, digest=digest).at(when))
PY
}
for format in pskc oath; do
    file=suites.pskcxml
    [ $format = oath ] && file=suites.csv
    run import --db "suites-$format.db" --format $format $file
    check "$format suites: all imported" [ "$status" -eq 0 ]
    i=0
    for suite in $suites; do
        for when in 1111111109 1700000000 2000000000; do
            run code "ALG$i" --db "suites-$format.db" --digits 8 --at $when
            check "$format suite $suite at $when: the independent client's password" [ "$out" = "$(reference "$suite" $when)" ]
        done
        i=$((i + 1))
    done
done
# The engine's own reference: SHA-256 through oathtool too.
run code ALG2 --db suites-pskc.db --digits 8 --at 1700000000
check "HMAC-SHA-256 agrees with oathtool" [ "$out" = "$(oathtool --totp=sha256 -d 8 --now @1700000000 "$seed")" ]

# All or nothing: 10,000 rows with one bad row in the middle.
$pyd -c 'import sys
for i in range(10000):
    print(f"A{i:05d},hex:{sys.argv[1]},hotp" if i != 5000 else f"A{i:05d},hex:zz,hotp")' "$seed" >many.csv
run import --db many.db many.csv
check "a bad row refuses the whole import: exit 2" [ "$status" -eq 2 ]
check "... and says how many" contains "$out" "nothing imported: 1 of 10000 rows refused"
check "... naming the line" contains "$err" "line 5001: refused"
run list --db many.db
check "... and nothing was written" [ -z "$out" ]
run import --db many.db --dry-run --partial many.csv
check "--dry-run --partial reports" contains "$out" "would import 9999, refuse 1 of 10000 rows; nothing written"
run import --db many.db --partial many.csv
check "--partial imports the rest, exit 1" [ "$status" -eq 1 -a -n "$(contains "$out" "imported 9999, refused 1" && echo y)" ]
run import --db many.db .
check "a directory as input: exit 2" [ "$status" -eq 2 ]
check "a directory as input: said so" contains "$err" "is a directory"
printf 'STDIN01,hex:%s,totp\n' "$seed" | "$karvex" import --db stdin.db - >/dev/null 2>&1
check "import - reads standard input" bash -c "'$karvex' inspect STDIN01 --db stdin.db >/dev/null 2>&1"

check "no message ever holds the seed" bash -c "! grep -qi -e $seed -e $b32 -e 'gezd gnbv' <<<\"\$0\"" "$all_errors"

finish

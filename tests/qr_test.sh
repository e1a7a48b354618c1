#!/usr/bin/env bash
# Provisioning round trips: for each kind of token, the QR code (PNG, SVG,
# and the terminal's text rendered to an image) decoded with zbarimg, the
# decoded URI read by an independent client (pyotp, Debian's
# python3-pyotp), and the password it computes accepted by the engine.
# Usage: qr_test.sh KARVEX_BINARY WORK_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
karvex="$(realpath "$1")" work="$2"
fresh_work "$work"
cd "$work"
unset KARVEX_DB
private_state_key
pyd=/usr/bin/python3  # Debian's, with python3-pyotp
like() { [[ "$1" == $2 ]]; }  # like TEXT GLOB

# A QR code drawn as SVG rectangles, or as terminal half blocks, made a PBM
# image that zbarimg reads.
to_pbm() {  # to_pbm svg|text FILE > PBM
    $pyd - "$1" "$2" <<'PY'
import re, sys
kind, path = sys.argv[1], sys.argv[2]
if kind == "svg":
    svg = open(path).read()
    size = int(re.search(r'viewBox="0 0 (\d+) \d+"', svg).group(1))
    grid = [[0] * size for _ in range(size)]
    for x, y in re.findall(r"M(\d+),(\d+)h1v1h-1z", svg):
        grid[int(y)][int(x)] = 1
else:
    lines = [re.sub(r"\x1b\[[0-9;]*m", "", l) for l in open(path, encoding="utf-8").read().splitlines()]
    lines = [l for l in lines if l and set(l) <= set(" \u2588\u2580\u2584")]
    cells = {" ": (0, 0), "\u2588": (1, 1), "\u2580": (1, 0), "\u2584": (0, 1)}
    grid = []
    for l in lines:
        grid.append([cells[c][0] for c in l])
        grid.append([cells[c][1] for c in l])
scale = 6
out = ["P1", f"{len(grid[0]) * scale} {len(grid) * scale}"]
for row in grid:
    line = " ".join(str(v) for v in row for _ in range(scale))
    out += [line] * scale
print("\n".join(out))
PY
}

# The password pyotp computes from a URI: now (TOTP), or at the URI's
# counter (HOTP).
pyotp_code() {
    $pyd -c 'import sys, pyotp
otp = pyotp.parse_uri(sys.argv[1])
# an HOTP object counts from the URI'"'"'s counter: at(0) is that counter
print(otp.now() if isinstance(otp, pyotp.TOTP) else otp.at(0))' "$1"
}

while IFS='|' read -r name options; do
    # shellcheck disable=SC2086
    token="$("$karvex" enrol QR0001 --issuer "ACME Co" --account "alice@acme" --uri --qr png:code.png $options 2>/dev/null)"
    uri="$(sed -n 2p <<<"$token")"
    token="$(head -1 <<<"$token")"
    check "$name: the URI labels issuer:account" like "$uri" 'otpauth://*/ACME%20Co:alice%40acme\?*'
    check "$name: PNG decodes to the URI" [ "$(zbarimg -q --raw code.png 2>/dev/null)" = "$uri" ]
    "$karvex" enrol QR0001 --uri --qr svg:code.svg $options >/dev/null 2>&1
    to_pbm svg code.svg >svg.pbm
    check "$name: SVG decodes" like "$(zbarimg -q --raw svg.pbm 2>/dev/null)" 'otpauth://*'
    "$karvex" enrol QR0001 --qr $options >terminal.txt 2>/dev/null
    to_pbm text terminal.txt >terminal.pbm
    check "$name: the terminal rendering decodes" like "$(zbarimg -q --raw terminal.pbm 2>/dev/null)" 'otpauth://*'
    code="$(pyotp_code "$uri")"
    "$karvex" verify "$token" "$code" >/dev/null 2>&1
    check "$name: pyotp's password from the decoded URI is accepted" [ $? -eq 0 ]
done <<'KINDS'
TOTP, SHA-1, 6 digits, 30 s|
TOTP, SHA-256, 8 digits, 60 s|--algorithm SHA256 --digits 8 --totp=60
HOTP, SHA-512, 8 digits, counter 3|--algorithm sha512 --digits 8 --hotp=3
KINDS

# QR images hold the seed: 0600 whatever the umask, never written through a
# planted symbolic link, an old file replaced whole.
echo "the victim's own text" >victim.txt
while IFS='|' read -r name setup target expected; do
    rm -f planted.png planted.svg old.png
    eval "$setup"
    run enrol QR0003 --qr "$target"
    file="${target#*:}"
    if [ "$expected" = refused ]; then
        check "$name: refused, exit 2" [ "$status" -eq 2 ]
        check "$name: said why" contains "$err" "symbolic link"
        check "$name: the victim is unchanged" [ "$(cat victim.txt)" = "the victim's own text" ]
        check "$name: the link is still a link" [ -L "$file" ]
    else
        check "$name: written" [ "$status" -eq 0 -a -s "$file" -a ! -L "$file" ]
        check "$name: mode $expected" [ "$(stat -c %a "$file")" = "$expected" ]
    fi
    check "$name: no temporary file left" [ -z "$(ls -A | grep '\.tmp$')" ]
done <<'FILES'
PNG, umask 000|umask 000|png:new.png|600
SVG, umask 022|umask 022|svg:new.svg|600
an old 0644 file replaced|echo old >old.png; chmod 644 old.png|png:old.png|600
a planted PNG link|ln -s victim.txt planted.png|png:planted.png|refused
a planted SVG link|ln -s "$work/victim.txt" planted.svg|svg:planted.svg|refused
FILES
umask 022

uri="$("$karvex" enrol QR0002 --issuer "" --uri 2>/dev/null | tail -1)"
check "no issuer: the label is the account alone" like "$uri" 'otpauth://totp/QR0002\?secret=*'
check "no issuer: no issuer parameter" bash -c "! grep -q issuer= <<<'$uri'"

finish

#!/usr/bin/env bash
# The Windows build (make windows), checked on Linux: the 32-bit Karvex.dll
# is a PE32 DLL exporting exactly the nine names of the interface,
# undecorated, and importing system DLLs only; the 64-bit build of the same
# source passes the plain-C interface test under wine64 and hands token
# data back and forth with the Linux library through enrol, verify, replay,
# lock, unlock and sync with identical results; the PHP extension's named
# mutex excludes a second process and passes on when its holder exits; the
# Win32 dialog goes through EnvSeed, verify, lock and unlock under Xvfb; and
# the unit tests, built
# for 32-bit Linux with the Windows rules, pass under qemu-i386 (the 32-bit
# code paths: size_t, time arithmetic, SIMD).
# Usage: windows_test.sh LINUX_BUILD WINDOWS_BUILD WORK_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
here="$(cd "$(dirname "$0")" && pwd)"
linux="$(cd "$1" && pwd)" windows="$(cd "$2" && pwd)" work="$3"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
unset KARVEX_STATE_KEY_FILE  # both sides under the built-in key
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
# One X server for every wine process of the run: wine's desktop process,
# started by the first of them, keeps the display it was started with.
trap '"$here/servers/xvfb.sh" stop "$work/xvfb"; "${wine%/*}/wineserver" -k 2>/dev/null' EXIT
display="$("$here/servers/xvfb.sh" start "$work/xvfb")" && export DISPLAY="$display"
"$here/windows/wine_fonts.sh" "$wine"
none_failed() { tail -1 <<<"$1" | grep -q ' 0 failed'; }  # a suite's closing line

# --- the 32-bit DLL
dll="$windows/i686/engine/Karvex.dll"
check "Karvex.dll is a PE32 DLL for i386" bash -c "file '$dll' | grep -q 'PE32 executable (DLL).*Intel 80386'"
exports="$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           awk '/\] [A-Za-z_]/ && !/Table/ {print $NF}' | sort | tr '\n' ' ')"
check "exactly the nine names, undecorated ($exports)" [ "$exports" = \
    "Karv_GetVer Karv_SeedEnv Karv_SyncTime Karv_TotpSetUTCyear Karv_UnLocked Karv_VerifyPwd base32_decode hex_decode hex_encode " ]
imports="$(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print tolower($3)}' | sort | tr '\n' ' ')"
check "imports system DLLs only ($imports)" bash -c \
    "! tr ' ' '\n' <<<'$imports' | grep -v -x -e '' -e kernel32.dll -e msvcrt.dll -e bcrypt.dll -e advapi32.dll -q"

# --- the plain-C interface test under wine64 (Windows rules)
out="$(cd "$windows/x86_64/engine" && "$wine" c_api_test.exe 2>/dev/null | tr -d '\r')"
check "c_api_test.exe under wine64: $(tail -1 <<<"$out")" none_failed "$out"

# --- token data between the Linux library and the Windows DLL
L() { "$linux/tests/token_steps" "$@"; }
W() { (cd "$windows/x86_64/engine" && "$wine" token_steps.exe "$@" 2>/dev/null | tr -d '\r'); }
seed=3132333435363738393031323334353637383930
hotp() { oathtool -c "$1" "$seed"; }
# One sequence, each call made by the side named first: its result codes.
sequence() {  # sequence SIDE_A SIDE_B
    local a="$1" b="$2" token result codes=""
    step() {  # step SIDE ARGS...: runs, keeps the token data, records the code
        local side="$1"; shift
        result="$("$side" "$@")"
        codes+="$(head -1 <<<"$result") "
        token="$(sed -n 2p <<<"$result")"
    }
    step "$a" enrol XPLAT001 "$seed" 0
    step "$b" verify "$token" 2 "$(hotp 0)"       # accepted
    step "$a" verify "$token" 2 "$(hotp 0)"       # used up: behind the counter
    for i in 1 2 3 4 5 6 7 8 9; do                # the budget runs out at the tenth failure
        if [ $((i % 2)) -eq 1 ]; then step "$b" verify "$token" 2 000000; else step "$a" verify "$token" 2 000000; fi
    done
    step "$a" verify "$token" 2 "$(hotp 1)"       # locked
    step "$b" unlock "$token" 10 "$(hotp 1)"      # unlocked
    step "$a" sync "$token" "$(hotp 30)"          # pressed 28 times unused
    step "$b" verify "$token" 2 "$(hotp 31)"      # accepted after the sync
    echo "$codes"
}
linux_only="$(sequence L L)"
check "the sequence on Linux alone" [ "$linux_only" = \
    "0 0 f00007 f00007 f00007 f00007 f00007 f00007 f00007 f00007 f00007 f00008 f00008 0 0 0 " ]
mixed="$(sequence L W)"
check "Linux sealing, Windows opening and back: the same results ($mixed)" [ "$mixed" = "$linux_only" ]
reverse="$(sequence W L)"
check "Windows sealing, Linux opening and back: the same results" [ "$reverse" = "$linux_only" ]

# --- the PHP extension's Windows lock: a named mutex that two processes
# share; a holder that exits without releasing hands it on.
probe="$windows/x86_64/engine/lock_probe.exe"
rm -f "$work/holder.in"
mkfifo "$work/holder.in"
"$wine" "$probe" hold <"$work/holder.in" >"$work/holder.out" 2>/dev/null &
holder=$!
exec 7>"$work/holder.in"  # the holder's standard input, kept open
for _ in $(seq 100); do grep -q held "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
check "lock: the first process holds it" grep -q held "$work/holder.out"
out="$("$wine" "$probe" try 0.5 2>/dev/null | tr -d '\r')"
check "lock: a second process waits its limit and gives up ($out)" [ "$out" = "timed out" ]
echo >&7  # the holder exits, holding the mutex
exec 7>&-
wait "$holder"
out="$("$wine" "$probe" try 5 2>/dev/null | tr -d '\r')"
check "lock: a holder that exits hands it on (abandoned counts as acquired) ($out)" [ "$out" = held ]

# --- the Windows dialog, driven through window messages under Xvfb
if [ -n "$display" ]; then
    dseed=7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1  # the dialog's preset seed
    out="$(cd "$windows/x86_64/engine" && timeout 300 "$wine" dialog_driver.exe \
           Karvex_Test.exe "$(oathtool -c 0 "$dseed")" "$(oathtool -c 1 "$dseed")" 2>/dev/null |
           tr -d '\r')"
    grep '^not ok' <<<"$out"
    check "Karvex_Test.exe driven under wine64: $(tail -1 <<<"$out")" none_failed "$out"
else
    check "an X server for the dialog" false
fi

# --- the unit tests in 32 bits, with the Windows rules
qemu-i386 "$windows/linux-i686/tests/karvex_unit_tests" >"$work/unit32.log" 2>&1
check "32-bit unit tests under qemu-i386: $(grep -E '^\[  (PASSED|FAILED)' "$work/unit32.log" | tr '\n' ' ')" \
    [ $? -eq 0 ]

finish

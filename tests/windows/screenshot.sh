#!/usr/bin/env bash
# docs/testapp-windows.png: Karvex_Test.exe under wine64 and Xvfb, in use
# (token data made, verified, locked, unlocked by dialog_driver), its
# Chinese labels drawn with WenQuanYi Micro Hei.
# Usage: screenshot.sh WINDOWS_BUILD OUT.png
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
windows="$(cd "$1" && pwd)" out="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="$windows/screenshot"
mkdir -p "$work"
export WINEPREFIX="$windows/test/wineprefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
trap '"$here/../servers/xvfb.sh" stop "$work"; /usr/lib/wine/wineserver -k 2>/dev/null' EXIT
DISPLAY="$("$here/../servers/xvfb.sh" start "$work")"
export DISPLAY
"$here/wine_fonts.sh" "$wine"
seed=7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1
: >"$work/driver.out"
cd "$windows/x86_64/engine"
KARVEX_DIALOG_HOLD=1 "$wine" dialog_driver.exe Karvex_Test.exe "$(oathtool -c 0 $seed)" \
  "$(oathtool -c 1 $seed)" >"$work/driver.out" 2>/dev/null &
for _ in $(seq 600); do grep -q holding "$work/driver.out" && break; sleep 0.1; done
xwd -name Karvex_Test -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out"
wait
echo "$out"

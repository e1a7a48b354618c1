#!/usr/bin/env bash
# The wine prefix's font replacements: the dialog's "MS Shell Dlg" and the
# message boxes' fonts drawn with WenQuanYi Micro Hei (Debian's
# fonts-wqy-microhei), so the Chinese labels render. WINEPREFIX names the
# prefix. Usage: wine_fonts.sh WINE
set -euo pipefail
wine="$1"
for font in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "SimSun" "Microsoft Sans Serif"; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
    /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done

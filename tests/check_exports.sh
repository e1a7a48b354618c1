#!/usr/bin/env bash
# The shared library exports exactly the C interface of karvex.h: these nine
# names, undecorated, and nothing else (no C++ symbols).
set -euo pipefail
lib="$1"
expected="Karv_GetVer Karv_SeedEnv Karv_SyncTime Karv_TotpSetUTCyear Karv_UnLocked Karv_VerifyPwd base32_decode hex_decode hex_encode"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWw]$/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
status=0
if [ "$actual" != "$expected" ]; then
  echo "exports differ:"; echo "  expected: $expected"; echo "  actual:   $actual"; status=1
fi
if [ "$soname" != "libKarvex.x64.so" ]; then
  echo "SONAME is '$soname', expected libKarvex.x64.so"; status=1
fi
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status

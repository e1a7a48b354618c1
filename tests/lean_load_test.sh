#!/usr/bin/env bash
# What a sign-in on an SQLite store maps: neither the PostgreSQL client,
# libxml2, OpenSSL (each initialised at load) nor the QR code libraries, through the tool and
# through the PAM module in a host (pamtester under pam_wrapper, without
# root). The dynamic linker's own account (LD_DEBUG=files) of real runs,
# which names every object it loads, with the module's own load as proof
# that the account is complete.
# Usage: lean_load_test.sh KARVEX_BINARY PAM_MODULE WORK_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
karvex="$1" module="$2"
fresh_work "$3"
signin_fixture
"$karvex" enrol alice --hotp 0 --seed-hex "$seed" >/dev/null 2>&1

heavy='libpq\.so|libxml2\.so|libcrypto\.so|libssl\.so|libgssapi|libldap|libicu|libqrencode|libpng'
loaded() { grep -oE 'file=[^ ]+' "$1" | sort -u | tr '\n' ' '; }

LD_DEBUG=files "$karvex" verify alice "$(oathtool -c 0 "$seed")" >/dev/null 2>"$work/tool.log"
check "the tool: verify on SQLite accepted" [ $? -eq 0 ]
check "the tool: the loader's account is there (it names libc)" grep -q 'file=libc\.so' "$work/tool.log"
check "the tool: maps none of the heavy libraries ($(loaded "$work/tool.log"))" \
  bash -c "! grep -qE 'file=[^ ]*($heavy)' '$work/tool.log'"

mkdir -p "$work/services"
printf 'db = %s\nstate_key_file = %s\n' "$KARVEX_DB" "$KARVEX_STATE_KEY_FILE" >"$work/karvex.conf"
echo "auth required $module config=$work/karvex.conf" >"$work/services/karvex-lean"
oathtool -c 1 "$seed" | LD_DEBUG=files LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 \
  PAM_WRAPPER_SERVICE_DIR="$work/services" timeout 60 pamtester karvex-lean alice authenticate \
  >"$work/pam.out" 2>"$work/pam.log"
check "the module: the sign-in on SQLite succeeds ($(cat "$work/pam.out"))" \
  grep -q 'successfully authenticated' "$work/pam.out"
check "the module: loaded by the host" grep -q "file=$module" "$work/pam.log"
check "the module: maps none of the heavy libraries ($(loaded "$work/pam.log"))" \
  bash -c "! grep -qE 'file=[^ ]*($heavy)' '$work/pam.log'"

# The same run on a PostgreSQL URI loads the plug-in, and only then.
LD_DEBUG=files "$karvex" verify alice 123456 --db postgresql://karvex@127.0.0.1:1/karvex \
  >/dev/null 2>"$work/pg.log"
check "a PostgreSQL store loads the plug-in with libpq" \
  grep -qE 'file=[^ ]*karvex-postgres\.so.*|file=libpq\.so' "$work/pg.log"
LD_DEBUG=files "$karvex" enrol carol --qr svg:"$work/carol.svg" >/dev/null 2>"$work/qr.log"
check "enrol --qr draws through the QR plug-in" \
  bash -c "grep -q 'file=[^ ]*karvex-qr\.so' '$work/qr.log' && grep -q '<svg' '$work/carol.svg'"
finish

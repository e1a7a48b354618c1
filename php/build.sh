#!/usr/bin/env bash
# Builds the Brisalo extension the PHP way (phpize, configure, make) in an
# out-of-tree directory, against a Karvex prefix (include/ and lib/).
# Usage: php/build.sh BUILD_DIR KARVEX_PREFIX
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
out="$1"
prefix="$2"
mkdir -p "$out"
for f in config.m4 brisalo.c brisalo_arginfo.h php_brisalo.h param_text.c param_text.h \
         machine_lock.c machine_lock.h key_source.c key_source.h keyed_hash.c keyed_hash.h \
         row_binding.c row_binding.h password_memory.c password_memory.h; do
  cp -p "$src/$f" "$out/$f"
done
# The engine's key-file reader and parameter record, shared with the extension.
for f in key_file.c key_file.h platform.h platform_posix.c param_record.h; do
  cp -p "$src/../engine/$f" "$out/$f"
done
cd "$out"
# Quiet on success; the whole log on failure.
quiet() { "$@" >build.log 2>&1 || { cat build.log >&2; exit 1; }; }
if [ ! -f configure ] || [ config.m4 -nt configure ]; then
  quiet phpize
fi
if [ ! -f Makefile ] || [ configure -nt Makefile ]; then
  # BRISALO_RUNPATH=no: a module for a package, finding the library on the
  # loader's path.
  quiet ./configure --with-karvex="$prefix" \
    $([ "${BRISALO_RUNPATH:-yes}" = no ] && echo --disable-karvex-runpath)
fi
unset MAKEFLAGS MFLAGS MAKELEVEL
quiet make
test -f modules/brisalo.so

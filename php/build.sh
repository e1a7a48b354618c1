#!/usr/bin/env bash
# Builds the Brisalo extension the PHP way (phpize, configure, make) in an
# out-of-tree directory, against a Karvex prefix (include/ and lib/).
# Usage: php/build.sh BUILD_DIR KARVEX_PREFIX
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
out="$1"
prefix="$2"
mkdir -p "$out"
# The files of sources.txt, and the list itself, which config.m4 reads.
grep -v -e '^#' -e '^$' "$src/sources.txt" | while read -r f; do
  cp -p "$src/$f" "$out/$(basename "$f")"
done
cp -p "$src/sources.txt" "$out/sources.txt"
cd "$out"
# Quiet on success; the whole log on failure.
quiet() { "$@" >build.log 2>&1 || { cat build.log >&2; exit 1; }; }
if [ ! -f configure ] || [ config.m4 -nt configure ]; then
  quiet phpize
fi
if [ ! -f Makefile ] || [ configure -nt Makefile ] || [ sources.txt -nt Makefile ]; then
  # BRISALO_RUNPATH=no: a module for a package, finding the library on the
  # loader's path.
  quiet ./configure --with-karvex="$prefix" \
    $([ "${BRISALO_RUNPATH:-yes}" = no ] && echo --disable-karvex-runpath)
fi
unset MAKEFLAGS MFLAGS MAKELEVEL
quiet make
test -f modules/brisalo.so

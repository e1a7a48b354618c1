#!/usr/bin/env bash
# The Debian packages as an administrator meets them: built, checked by
# lintian (no errors), installed with dpkg -i on this machine, used (a C
# program through pkg-config, a CMake project through find_package, PHP with
# the module the package enabled, the manual page), then purged, leaving
# nothing behind but the state key the first installation made (kept on
# purge on purpose). Needs root; removes the packages again whatever
# happens, and the key too when it made it.
# Usage: packages_test.sh WORK_DIR
set -uo pipefail
source "$(dirname "$0")/check.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$1"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "# packages test left out: dpkg -i needs root"
    echo "0 passed, 0 failed"
    exit 0
fi
packages=(libkarvex libkarvex-dev karvex php8.2-brisalo libpam-karvex)
pam_service=/etc/pam.d/karvex-packages-test
key=/etc/karvex/state.key
# A key this test did not make is the host's own: never touched. One the
# test made is removed at the end, so the host is left as it was found.
[ -e "$key" ] && host_key=yes || host_key=
purge() { dpkg --purge "${packages[@]}" >/dev/null 2>&1; rm -f "$pam_service"; }
cleanup() {
    purge
    [ -z "$host_key" ] && rm -f "$key" && rmdir /etc/karvex 2>/dev/null
}
trap cleanup EXIT
purge  # a leftover of an interrupted run

"$root/scripts/build-packages" "$work/build" "$work/debs" >/dev/null 2>"$work/build.log" ||
    { cat "$work/build.log"; echo "FAIL: packages not built"; exit 1; }
for deb in "$work"/debs/*.deb; do
    errors="$(lintian --tag-display-limit 0 "$deb" 2>/dev/null | grep '^E:')"
    check "lintian: no errors in $(basename "$deb")" [ -z "$errors" ]
    [ -n "$errors" ] && echo "$errors"
done

# The state key: made by libkarvex's first installation (0600 root), given
# to the web server's group by php8.2-brisalo's, the same key after a
# reinstallation, kept by purge. A host key of its own is never changed.
key_state() { stat -c '%a %U %G' "$key" 2>/dev/null; }
key_sum() { sha256sum "$key" 2>/dev/null; }
before="$(key_sum)"
dpkg -i "$work"/debs/libkarvex_*.deb >"$work/dpkg.log" 2>&1
if [ -z "$host_key" ]; then
    check "libkarvex makes the state key, 0600 root" [ "$(key_state)" = "600 root root" ]
    check "the key: 32 hexadecimal digits" grep -Eqx '[0-9a-f]{32}' "$key"
else
    check "libkarvex keeps the host's own key" [ "$(key_sum)" = "$before" ]
fi
first="$(key_sum)"
dpkg -i "$work"/debs/*.deb >"$work/dpkg.log" 2>&1
check "dpkg -i installs all five" [ $? -eq 0 ]
[ $failed -ne 0 ] && cat "$work/dpkg.log"
for p in "${packages[@]}"; do
    check "$p installed" dpkg -s "$p" >/dev/null 2>&1
done
[ -z "$host_key" ] &&
    check "php8.2-brisalo: the key 0640 root:www-data" [ "$(key_state)" = "640 root www-data" ]
dpkg -i "$work"/debs/*.deb >"$work/dpkg.log" 2>&1
check "a reinstallation keeps the same key" [ "$(key_sum)" = "$first" ]
out="$(env -u KARVEX_STATE_KEY_FILE karvex key status 2>&1)"
check "karvex uses the system key, no default-key warning" \
    bash -c "grep -q 'state key: $key' <<<\"\$0\" && ! grep -qi 'default' <<<\"\$0\"" "$out"

env -u KARVEX_STATE_KEY_FILE karvex enrol pkgtest --qr svg:"$work/pkgtest.svg" --db "$work/pkg.db" \
    >/dev/null 2>"$work/qr.err"
check "karvex enrol --qr: the installed QR plug-in draws ($(head -c 200 "$work/qr.err"))" \
    grep -q '<svg' "$work/pkgtest.svg"

# A C program through pkg-config: enrol, then verify a wrong password.
cat >"$work/use.c" <<'C'
#include <karvex.h>
#include <stdio.h>
int main(void) {
    char token[KARV_TOKEN_BUFFER];
    int matched = 0;
    if (Karv_SeedEnv(2, "SN0001", "3132333435363738393031323334353637383930", token) != KARV_OK)
        return 1;
    printf("%s %s\n", Karv_GetVer(), karv_result_name(Karv_VerifyPwd(token, 2, "000000", &matched)));
    return 0;
}
C
out="$(cd "$work" && cc use.c $(pkg-config --cflags --libs karvex) -o use 2>&1 && env -u KARVEX_STATE_KEY_FILE ./use 2>&1)"
check "pkg-config: a C program builds and runs ($out)" [ "$out" = "V1.0.1 KARV_ERR_NO_MATCH" ]
check "pkg-config: the version is the project's" [ "$(pkg-config --modversion karvex)" = \
    "$(sed -n 's/^project(Karvex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ]

# A CMake project through find_package(Karvex).
mkdir -p "$work/cmake-use"
cp "$work/use.c" "$work/cmake-use/use.c"
cat >"$work/cmake-use/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(use C)
find_package(Karvex 1.0 REQUIRED)
add_executable(use use.c)
target_link_libraries(use PRIVATE Karvex::Karvex)
CMAKE
out="$(cmake -S "$work/cmake-use" -B "$work/cmake-use/build" >/dev/null 2>&1 &&
       cmake --build "$work/cmake-use/build" >/dev/null 2>&1 &&
       env -u KARVEX_STATE_KEY_FILE "$work/cmake-use/build/use" 2>&1)"
check "find_package(Karvex): a CMake project builds and runs ($out)" [ "$out" = "V1.0.1 KARV_ERR_NO_MATCH" ]

# PHP with the module the package enabled, and its library.
out="$(env -u KARVEX_STATE_KEY_FILE php -r '
    Brisalo_SeedEnv(2, "SN0001", "3132333435363738393031323334353637383930", $t);
    echo Brisalo_VerifyPwd($t, 2, "000000", $t) === 0xF00007 ? "refused" : "wrong", " ";
    require "/usr/share/php/karvex/autoload.php";
    echo class_exists("Karvex\\PdoTokenStore") ? "store" : "no store";' 2>/dev/null)"
check "php: the packaged module answers and the library loads ($out)" [ "$out" = "refused store" ]
check "php: enabled for the CLI and FPM" \
    [ -e /etc/php/8.2/cli/conf.d/30-brisalo.ini -a -e /etc/php/8.2/fpm/conf.d/30-brisalo.ini ]
check "php: the lock directory for the web server's group" \
    [ "$(stat -c '%a %U %G' /run/karvex 2>/dev/null)" = "750 root www-data" ]
check "man: the karvex page" bash -c "man -w karvex >/dev/null"
check "man: the library page" bash -c "man -w 3 libkarvex >/dev/null"

# The PAM module, found by libpam by its bare name: without a configuration
# file it answers "unavailable", never success.
echo "auth required pam_karvex.so config=$work/missing.conf" >"$pam_service"
out="$(echo 123456 | pamtester karvex-packages-test alice authenticate 2>&1)"
check "pam: libpam loads the packaged module ($out)" contains "$out" "cannot retrieve authentication info"
check "man: the PAM module's page" bash -c "man -w 8 pam_karvex >/dev/null"

# The FreeRADIUS examples of the karvex package, enabled as docs/signin.md
# says in a copy of FreeRADIUS's configuration: the server accepts them.
examples=/usr/share/doc/karvex/examples/freeradius
check "freeradius: the examples are installed" [ -f "$examples/sites-available/karvex" ]
if command -v freeradius >/dev/null; then
    raddb="$("$(dirname "$0")/servers/freeradius.sh" prepare "$work/radius")"
    for kind in mods sites; do
        cp "$examples/$kind-available/karvex" "$raddb/$kind-available/"
        ln -s "../$kind-available/karvex" "$raddb/$kind-enabled/"
    done
    out="$(freeradius -C -d "$raddb" 2>&1 | tail -n 3)"
    check "freeradius: the packaged module and site pass its configuration check ($out)" \
        freeradius -C -d "$raddb"
fi

# Purged: nothing left.
purge
for p in "${packages[@]}"; do
    check "$p purged" bash -c "! dpkg -L $p >/dev/null 2>&1"
done
check "no library left" [ ! -e /usr/lib/x86_64-linux-gnu/libKarvex.x64.so ]
check "no PAM module left" [ ! -e /usr/lib/x86_64-linux-gnu/security/pam_karvex.so ]
check "module disabled" [ ! -e /etc/php/8.2/cli/conf.d/30-brisalo.ini ]
check "php runs without it" bash -c "! php -m 2>/dev/null | grep -qi brisalo"
check "no lock directory left" [ ! -e /run/karvex ]
check "no ini file left" [ ! -e /etc/php/8.2/mods-available/brisalo.ini ]
check "purge keeps the state key (a lost key loses every token)" [ "$(key_sum)" = "$first" ]

finish

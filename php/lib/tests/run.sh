#!/usr/bin/env bash
# The PHP token store against both databases: Karvex\PdoTokenStore one call
# at a time from the CLI, then concurrent logins through a real php-fpm.
# Starts a throwaway PostgreSQL and php-fpm (tests/servers/), stops them on
# exit. Usage: php/lib/tests/run.sh MODULE_FILE KARVEX_CLI WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
servers="$here/../../../tests/servers"
module="$1" karvex="$2" work="$3"
rm -rf "$work"
mkdir -p "$work/lock" "$work/sqlite"
work="$(cd "$work" && pwd)"
# Stores made here and by the workers are kept from other accounts, as
# PdoTokenStore asks (it warns about a SQLite file others can read).
umask 007

cleanup() {
  "$servers/php-fpm.sh" stop "$work/fpm"
  "$servers/postgres.sh" stop "$work/pg"
}
trap cleanup EXIT

# A private key, readable by root only: FPM's workers (nobody) never read
# it; they get it from the master, which loads the module.
php -n -r 'echo bin2hex(random_bytes(16)), "\n";' >"$work/state.key"
chmod 600 "$work/state.key"
# The workers write the SQLite store.
chmod 777 "$work/sqlite"

uri="$("$servers/postgres.sh" start "$work/pg")"
port="${uri##*:}"
port="${port%%/*}"
pgsql="pgsql:host=127.0.0.1;port=$port;dbname=karvex;user=karvex"
sqlite="sqlite:$work/sqlite/tokens.db"

php_args=(-n -d extension=pdo -d extension=pdo_sqlite -d extension=pdo_pgsql
          -d extension="$module" -d brisalo.state_key_file="$work/state.key"
          -d brisalo.lock_dir="$work/lock")
status=0
for dsn in "$sqlite" "$pgsql"; do
  echo "# Karvex\\PdoTokenStore on ${dsn%%:*}"
  php "${php_args[@]}" "$here/store_test.php" "$dsn" || status=1
done
# Row binding, with a store key of its own.
php -n -r 'echo bin2hex(random_bytes(16)), "\n";' >"$work/store.key"
chmod 600 "$work/store.key"
for dsn in "$sqlite" "$pgsql"; do
  echo "# row binding on ${dsn%%:*}"
  php "${php_args[@]}" -d brisalo.store_key_file="$work/store.key" "$here/binding_test.php" \
    "$dsn" "$work/store.key" || status=1
done
rm -f "$work/sqlite/tokens.db"

# Workers as nobody, unless the checkout is out of nobody's reach.
if [ "$(id -u)" -eq 0 ] && ! runuser -u nobody -- test -r "$here/endpoint.php" -a -w "$work/sqlite"; then
  export FPM_USER=root
fi
read -r burst single < <("$servers/php-fpm.sh" start "$work/fpm" "${php_args[@]:1}")
echo "# concurrent logins through php-fpm (ports $burst, $single)"
php -n -d extension=pdo -d extension=pdo_sqlite -d extension=pdo_pgsql \
  "$here/bursts.php" "$burst" "$single" "$karvex" "$work/state.key" "$sqlite" "$pgsql" || status=1
if [ -s "$work/fpm/php-errors.log" ]; then
  echo "# php-fpm's workers logged:"
  cat "$work/fpm/php-errors.log"
fi
exit $status

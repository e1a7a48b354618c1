#!/usr/bin/env bash
# Starts a throwaway PostgreSQL and php-fpm (tests/servers/), measures login
# throughput on SQLite and PostgreSQL (bench/php_login_bench.php), stops
# both. Usage: bench/login_bench.sh MODULE_FILE WORK_DIR > result.json
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
servers="$here/../tests/servers"
module="$1" work="$2"
rm -rf "$work"
mkdir -p "$work/lock" "$work/sqlite"
work="$(cd "$work" && pwd)"
trap '"$servers/php-fpm.sh" stop "$work/fpm"; "$servers/postgres.sh" stop "$work/pg"' EXIT
php -n -r 'echo bin2hex(random_bytes(16)), "\n";' >"$work/state.key"
chmod 600 "$work/state.key"
chmod 777 "$work/sqlite"
uri="$("$servers/postgres.sh" start "$work/pg")"
port="${uri##*:}"
port="${port%%/*}"
if [ "$(id -u)" -eq 0 ] && ! runuser -u nobody -- test -r "$here/../php/lib/tests/endpoint.php" -a -w "$work/sqlite"; then
  export FPM_USER=root
fi
# The workers create the SQLite store: not readable by others, or
# PdoTokenStore rightly warns into every answer.
read -r burst _ < <(umask 007; "$servers/php-fpm.sh" start "$work/fpm" -d extension=pdo -d extension=pdo_sqlite \
  -d extension=pdo_pgsql -d extension="$module" -d brisalo.state_key_file="$work/state.key" \
  -d brisalo.lock_dir="$work/lock" -d opcache.enable=0)
php -n "$here/php_login_bench.php" "$burst" "sqlite:$work/sqlite/tokens.db" \
  "pgsql:host=127.0.0.1;port=$port;dbname=karvex;user=karvex"

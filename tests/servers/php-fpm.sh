#!/usr/bin/env bash
# Debian's php-fpm for tests, in the foreground of its own process group:
# configuration, logs and pid under DIR, no php.ini (-n), the extensions and
# settings given as -d arguments, and two pools on free ports of 127.0.0.1:
# "burst" with 8 workers and "single" with 1 (for what must meet one worker
# twice). Started as root, the workers run as FPM_USER (default nobody;
# "root" keeps them root, for a checkout that nobody cannot read). Every
# suite that needs php-fpm uses this.
#
#   php-fpm.sh start DIR [-d NAME=VALUE ...]   prints "BURST_PORT SINGLE_PORT"
#   php-fpm.sh stop DIR
set -euo pipefail
cmd="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
shift 2
fpm="$(ls /usr/sbin/php-fpm* 2>/dev/null | sort -V | tail -n 1)"

free_port() {
  php -n -r '$s = stream_socket_server("tcp://127.0.0.1:0");
    echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);'
}

case "$cmd" in
  start)
    burst="$(free_port)" single="$(free_port)"
    user="" allow_root=()
    if [ "$(id -u)" -eq 0 ]; then
      worker="${FPM_USER:-nobody}"
      user="user = $worker"$'\n'"group = $(id -gn "$worker")"
      [ "$worker" = root ] && allow_root=(-R)
    fi
    pool() {
      cat <<POOL
[$1]
listen = 127.0.0.1:$2
$user
pm = static
pm.max_children = $3
clear_env = yes
catch_workers_output = yes
decorate_workers_output = no
php_admin_value[error_log] = $dir/php-errors.log
POOL
    }
    {
      printf '[global]\npid = %s/fpm.pid\nerror_log = %s/fpm.log\ndaemonize = no\n' "$dir" "$dir"
      pool burst "$burst" 8
      pool single "$single" 1
    } >"$dir/fpm.conf"
    : >"$dir/php-errors.log"
    chmod 666 "$dir/php-errors.log"
    setsid "$fpm" -n "${allow_root[@]}" -y "$dir/fpm.conf" "$@" </dev/null >>"$dir/fpm.log" 2>&1 &
    echo $! >"$dir/fpm.master"
    for port in "$burst" "$single"; do
      for _ in $(seq 100); do
        php -n -r 'exit(@fsockopen("127.0.0.1", (int)$argv[1]) ? 0 : 1);' "$port" && break
        kill -0 "$(cat "$dir/fpm.master")" 2>/dev/null || { cat "$dir/fpm.log" >&2; exit 1; }
        sleep 0.1
      done
    done
    echo "$burst $single"
    ;;
  stop)
    if [ -f "$dir/fpm.master" ]; then
      kill -TERM "$(cat "$dir/fpm.master")" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$(cat "$dir/fpm.master")" 2>/dev/null || break; sleep 0.1; done
      kill -KILL -- "-$(cat "$dir/fpm.master")" 2>/dev/null || true
      rm -f "$dir/fpm.master"
    fi
    ;;
  *)
    echo "usage: $0 start|stop DIR [-d NAME=VALUE ...]" >&2
    exit 2
    ;;
esac

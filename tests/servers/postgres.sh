#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests: data under DIR, listening on
# 127.0.0.1 on a free port (its socket beside the data), trust
# authentication for the test role only, no fsync. Every suite that needs
# PostgreSQL uses this.
#
#   postgres.sh start DIR   prints postgresql://karvex@127.0.0.1:PORT/karvex
#   postgres.sh stop DIR
#   postgres.sh halt DIR    stops the server, keeping its data (an outage)
#   postgres.sh resume DIR  starts it again on the same port
#
# As root the cluster runs as the system account "postgres" (initdb refuses
# root). When DIR lies out of that account's reach (a checkout under /root),
# the data go to a directory of their own under /tmp, named in DIR/datadir.
set -euo pipefail
cmd="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"
root=false
[ "$(id -u)" -eq 0 ] && root=true

as_owner() {
  if $root; then runuser -u postgres -- "$@"; else "$@"; fi
}

serve() {  # serve DATA PORT
  as_owner "$bin/pg_ctl" -D "$1" -l "$1/server.log" -w -t 30 \
    -o "-p $2 -k $1 -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
    start >/dev/null || { cat "$1/server.log" >&2; exit 1; }
}

case "$cmd" in
  start)
    data="$dir/data"
    if $root && ! runuser -u postgres -- test -x "$dir"; then
      data="$(mktemp -d /tmp/karvex-pg.XXXXXX)/data"
    fi
    rm -rf "$data"
    mkdir -p "$data"
    echo "$data" >"$dir/datadir"
    $root && chown postgres: "$(dirname "$data")" "$data"
    as_owner "$bin/initdb" -D "$data" -U karvex -A trust -E UTF8 --locale=C --no-sync \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    port="$(php -n -r '$s = stream_socket_server("tcp://127.0.0.1:0");
      echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);')"
    echo "$port" >"$dir/port"
    serve "$data" "$port"
    "$bin/createdb" -h 127.0.0.1 -p "$port" -U karvex karvex
    echo "postgresql://karvex@127.0.0.1:$port/karvex" | tee "$dir/uri"
    ;;
  stop)
    [ -f "$dir/datadir" ] || exit 0
    data="$(cat "$dir/datadir")"
    if [ -f "$data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$data" -m immediate stop >/dev/null 2>&1 || true
    fi
    case "$data" in /tmp/karvex-pg.*) rm -rf "$(dirname "$data")" ;; esac
    rm -f "$dir/datadir"
    ;;
  halt)
    as_owner "$bin/pg_ctl" -D "$(cat "$dir/datadir")" -m fast -w stop >/dev/null
    ;;
  resume)
    serve "$(cat "$dir/datadir")" "$(cat "$dir/port")"
    ;;
  *)
    echo "usage: $0 start|stop|halt|resume DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# A throwaway FreeRADIUS for tests and benchmarks: a copy of Debian's
# /etc/freeradius/3.0 under DIR/raddb with no virtual server enabled, run in
# the foreground as the invoking user (root), its log, pid file and run
# directory under DIR, one client (127.0.0.1, the secret in DIR/secret),
# rejects answered at once (no reject_delay), so timings are the work's.
# The caller enables its own modules and virtual servers in DIR/raddb
# (listening on 127.0.0.1, on ports from "port") before "start".
#
#   freeradius.sh prepare DIR   prints DIR/raddb
#   freeradius.sh port          prints a free UDP port on 127.0.0.1
#   freeradius.sh start DIR     returns once the server is ready
#   freeradius.sh stop DIR
set -euo pipefail
cmd="$1"
case "$cmd" in
  port)
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
    exit 0
    ;;
esac
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
raddb="$dir/raddb"
case "$cmd" in
  prepare)
    rm -rf "$raddb"
    cp -a /etc/freeradius/3.0 "$raddb"
    # No virtual server; and so no EAP, whose module wants one that
    # authenticates with it.
    rm -f "$raddb"/sites-enabled/* "$raddb"/mods-enabled/eap
    # Everything the server writes goes under DIR; no change of user.
    sed -i -e "s|^raddbdir = .*|raddbdir = $raddb|" \
      -e "s|^logdir = .*|logdir = $dir|" \
      -e "s|^run_dir = .*|run_dir = $dir|" \
      -e 's/^\(\s*\)\(user\|group\) = freerad/\1#\2 = freerad/' \
      -e 's/^\(\s*\)reject_delay = .*/\1reject_delay = 0/' "$raddb/radiusd.conf"
    head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/secret"
    printf 'client test {\n\tipaddr = 127.0.0.1\n\tsecret = %s\n}\n' "$(cat "$dir/secret")" \
      >"$raddb/clients.conf"
    echo "$raddb"
    ;;
  start)
    rm -f "$dir/radius.log"
    /usr/sbin/freeradius -f -d "$raddb" -l "$dir/radius.log" &
    echo $! >"$dir/freeradius.pid"
    for _ in $(seq 100); do
      grep -q "Ready to process requests" "$dir/radius.log" 2>/dev/null && exit 0
      kill -0 "$(cat "$dir/freeradius.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "freeradius.sh: the server did not start" >&2
    cat "$dir/radius.log" >&2 2>/dev/null || true
    exit 1
    ;;
  stop)
    [ -f "$dir/freeradius.pid" ] || exit 0
    pid="$(cat "$dir/freeradius.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/freeradius.pid"
    ;;
  *)
    echo "usage: $0 prepare DIR | port | start DIR | stop DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# A syslog receiver for tests, for what modules log through syslog(3) and
# pam_syslog: a datagram socket bound at /dev/log for the test's duration,
# each message appended as one line to DIR/syslog.log. Only where no syslog
# daemon owns /dev/log (a container, a CI runner); the test is then told
# with status 3 and leaves the audit checks out. Needs root.
#
#   syslog.sh start DIR
#   syslog.sh stop DIR
set -euo pipefail
cmd="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
case "$cmd" in
  start)
    [ -e /dev/log ] && exit 3
    /usr/bin/python3 -u - "$dir/syslog.log" >/dev/null 2>&1 <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        log.write(s.recv(65536).rstrip(b"\0\n") + b"\n")
PY
    echo $! >"$dir/syslog.pid"
    for _ in $(seq 50); do [ -S /dev/log ] && exit 0; sleep 0.1; done
    echo "syslog.sh: the receiver did not start" >&2
    exit 1
    ;;
  stop)
    [ -f "$dir/syslog.pid" ] || exit 0
    kill "$(cat "$dir/syslog.pid")" 2>/dev/null || true
    rm -f "$dir/syslog.pid"
    [ -S /dev/log ] && rm -f /dev/log
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac

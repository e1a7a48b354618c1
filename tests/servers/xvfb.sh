#!/usr/bin/env bash
# A throwaway X server for tests and screenshots: Xvfb on a free display
# number, 1280x800x24, no listening on TCP. Every suite that needs a display
# uses this.
#
#   xvfb.sh start DIR   prints :N (the DISPLAY)
#   xvfb.sh stop DIR
set -euo pipefail
cmd="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
case "$cmd" in
  start)
    for n in $(seq 90 140); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
      Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
      echo $! >"$dir/xvfb.pid"
      for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && { echo ":$n"; exit 0; }
        kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
        sleep 0.1
      done
    done
    echo "xvfb.sh: no display could be started" >&2
    exit 1
    ;;
  stop)
    [ -f "$dir/xvfb.pid" ] && kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -f "$dir/xvfb.pid"
    true
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac

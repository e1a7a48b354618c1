#!/usr/bin/env bash
# A throwaway OpenSSH server for tests: a copy of the system's sshd under a
# name of the test's own (Debian's sshd takes its PAM service name from its
# program name, so it uses /etc/pam.d/NAME and the system's sshd service is
# never touched), its own configuration and host key under DIR, listening on
# 127.0.0.1 on a free port, signing in by keyboard-interactive through PAM
# only. Needs root.
#
#   sshd.sh start DIR NAME   prints the port
#   sshd.sh stop DIR
set -euo pipefail
cmd="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
case "$cmd" in
  start)
    name="$3"
    cp /usr/sbin/sshd "$dir/$name"
    rm -f "$dir/host_key" "$dir/host_key.pub"
    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    cat >"$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
UsePAM yes
KbdInteractiveAuthentication yes
AuthenticationMethods keyboard-interactive
PasswordAuthentication no
PubkeyAuthentication no
PermitRootLogin no
AuthorizedKeysFile none
MaxStartups 10:30:20
LogLevel VERBOSE
CONF
    # The privilege separation directory, made at boot where sshd is in use.
    [ -d /run/sshd ] || { mkdir -p -m 755 /run/sshd && touch "$dir/made-run-sshd"; }
    "$dir/$name" -f "$dir/sshd_config" -E "$dir/sshd.log"
    for _ in $(seq 50); do [ -s "$dir/sshd.pid" ] && break; sleep 0.1; done
    [ -s "$dir/sshd.pid" ] || { cat "$dir/sshd.log" >&2; exit 1; }
    echo "$port"
    ;;
  stop)
    [ -f "$dir/sshd.pid" ] && kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
    rm -f "$dir/sshd.pid"
    [ -f "$dir/made-run-sshd" ] && rmdir /run/sshd 2>/dev/null && rm -f "$dir/made-run-sshd"
    true
    ;;
  *)
    echo "usage: $0 start DIR NAME | stop DIR" >&2
    exit 2
    ;;
esac

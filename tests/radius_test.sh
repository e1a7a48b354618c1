#!/usr/bin/env bash
# karvex radius behind a real FreeRADIUS, as root: the module and virtual
# server shipped in freeradius/ enabled in a copy of Debian's configuration
# (servers/freeradius.sh), the program and karvex.conf pointed at this
# build, requests sent with radclient. Accept, replay, unknown user, wrong
# shape, no PAP password, ten wrong then locked, eight clients racing with
# one code, no password in the arguments of any process on its way, a store
# that does not answer, a retransmitted request judged once, and an answer
# that waits to be read before the program ends. The audit lines are read
# from a syslog receiver of the test's own (servers/syslog.sh).
# Usage: radius_test.sh KARVEX_BINARY SOURCE_DIR WORK_DIR (exit 77: skipped)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/check.sh"
karvex="$(realpath "$1")" source_dir="$(realpath "$2")"
if [ "$(id -u)" -ne 0 ] || ! command -v freeradius radclient >/dev/null; then
    echo "# needs root, freeradius and radclient (freeradius-utils)"
    exit 77
fi
fresh_work "$3"
locker=""

cleanup() {
    [ -n "$locker" ] && kill "$locker" 2>/dev/null
    "$here/servers/freeradius.sh" stop "$work/radius"
    "$here/servers/syslog.sh" stop "$work/syslog"
}
trap cleanup EXIT

signin_fixture
# config TIMEOUT: karvex.conf with the store's timeout.
config() {
    printf 'db = %s\nstate_key_file = %s\ntimeout = %s\n' "$KARVEX_DB" "$KARVEX_STATE_KEY_FILE" "$1" \
        >"$work/karvex.conf"
}
config 2

# The shipped module and site, pointed at this build and a port of our own.
raddb="$("$here/servers/freeradius.sh" prepare "$work/radius")" || exit 1
port="$("$here/servers/freeradius.sh" port)"
sed "s|/usr/bin/karvex radius --config /etc/karvex/karvex.conf|$karvex radius --config $work/karvex.conf|" \
    "$source_dir/freeradius/mods-available/karvex" >"$raddb/mods-enabled/karvex"
sed -e "s|ipaddr = \*|ipaddr = 127.0.0.1|" -e "s|port = 1812|port = $port|" \
    "$source_dir/freeradius/sites-available/karvex" >"$raddb/sites-enabled/karvex"
check "the module runs this build's tool" grep -q "program = \"$karvex radius" "$raddb/mods-enabled/karvex"
check "the site listens on the test's port" grep -q "port = $port" "$raddb/sites-enabled/karvex"
start_audit_log
"$here/servers/freeradius.sh" start "$work/radius" || { echo "FAIL: FreeRADIUS did not start"; exit 1; }
secret="$(cat "$work/radius/secret")"

# ask USER PASSWORD [RADCLIENT OPTIONS...]: one PAP Access-Request; prints
# the answer's type and Reply-Message ("Access-Reject Access denied").
ask() {
    local user="$1" password="$2"
    shift 2
    printf 'User-Name = "%s"\nUser-Password = "%s"\nNAS-IP-Address = 192.0.2.7\n' "$user" "$password" |
        radclient -x -t 8 -r 1 "$@" "127.0.0.1:$port" auth "$secret" 2>/dev/null | answer
}
answer() {
    awk '/^Received/ { type = $2 } /Reply-Message/ { sub(/.*= "/, ""); sub(/"$/, ""); msg = " " $0 }
         END { print (type == "" ? "none" : type) msg }'
}
failures_left() { "$karvex" inspect "$1" --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["failures_left"])'; }
code_of() { oathtool --hotp -c "$2" "$seed"; }
wrong_of() { printf '%06d' $(( (10#$1 + 500000) % 1000000 )); }

# --- One user's answers, in order (HOTP counters 0, 1, ...).
"$karvex" enrol alice --hotp --seed-hex "$seed" >/dev/null
c0="$(code_of alice 0)"
check "a valid code is accepted" [ "$(ask alice "$c0")" = "Access-Accept" ]
check "the same code again is refused" [ "$(ask alice "$c0")" = "Access-Reject Access denied" ]
check "an unknown user is refused like a wrong code" [ "$(ask nobody "$c0")" = "Access-Reject Access denied" ]
left="$(failures_left alice)"
for bad in 12a456 1234567 ''; do
    check "a password of the wrong shape ('$bad') is refused" [ "$(ask alice "$bad")" = "Access-Reject Access denied" ]
done
check "passwords of the wrong shape are not booked" [ "$(failures_left alice)" = "$left" ]
out="$(printf 'User-Name = "alice"\nCHAP-Password = "%s"\n' "$(code_of alice 1)" |
    radclient -x -t 8 "127.0.0.1:$port" auth "$secret" 2>/dev/null | answer)"
check "a CHAP request is refused ($out)" [ "$out" = "Access-Reject Access denied" ]
check "and the log says why" grep -q "karvex: rejected alice from NAS .*: no PAP password" "$work/radius/radius.log"
check "the acceptance is audited with the NAS" \
    audited "result=accept reason=ok user=alice service=radius rhost=192.0.2.7 failures_left=10 store=sqlite"
check "the replay is audited" audited "result=reject reason=\(replay\|wrong_code\) user=alice service=radius"
check "the unknown user is audited" audited "result=reject reason=no_token user=nobody service=radius"
check "a wrong shape is audited" audited "result=reject reason=bad_shape user=alice service=radius"

# --- Ten different wrong codes, then the account is locked.
"$karvex" enrol bobby --hotp --seed-hex "$seed" >/dev/null
answers=""
for i in $(seq 10); do answers+="$(ask bobby "$(printf '%06d' $((900000 + i)))");"; done
check "nine wrong codes are refused, the tenth locks ($answers)" \
    [ "$answers" = "$(printf 'Access-Reject Access denied;%.0s' $(seq 9))Access-Reject Account locked;" ]
check "then even the right code meets a lock that says so" \
    [ "$(ask bobby "$(code_of bobby 0)")" = "Access-Reject Account locked" ]
check "the lock is audited" audited "result=reject reason=locked user=bobby service=radius"

# --- FreeRADIUS reaps any ended child, and loses the exit status of one
# whose forking thread has not recorded it yet; it reads the output only
# once it has. So the program answers every outcome with a line and ends
# only once that line is read: here a reader that takes its time.
"$karvex" enrol erin --hotp --seed-hex "$seed" >/dev/null
for password in "$(code_of erin 0)" 000000; do
    out="$(USER_NAME='"erin"' USER_PASSWORD="\"$password\"" python3 - "$karvex" "$work/karvex.conf" <<'PY'
import select, subprocess, sys
p = subprocess.Popen([sys.argv[1], "radius", "--config", sys.argv[2]], stdout=subprocess.PIPE)
select.select([p.stdout], [], [], 5)  # the answer is written
try:
    p.wait(timeout=0.3)
    waited = "ended unread"
except subprocess.TimeoutExpired:
    waited = "waits"
line = p.stdout.readline().decode().rstrip("\n")
print("%s, then ends %d: [%s]" % (waited, p.wait(timeout=5), line))
PY
)"
    case "$password" in
        000000) want='waits, then ends 1: [Reply-Message = "Access denied"]' ;;
        *) want='waits, then ends 0: []' ;;
    esac
    check "an answer waits to be read ($out)" [ "$out" = "$want" ]
done

# --- Eight clients at once with one valid code: exactly one is let in, and
# every request is answered at once (none waits out a child whose exit
# FreeRADIUS lost).
"$karvex" enrol racer --hotp --seed-hex "$seed" >/dev/null
for round in $(seq 0 5); do
    code="$(code_of racer "$round")"
    for i in $(seq 8); do ask racer "$code" >"$work/race$i" & done
    wait
    wins="$(cat "$work"/race? | grep -c '^Access-Accept$')"
    check "race round $round: exactly one of eight requests with one code is accepted ($wins: $(sort "$work"/race? | uniq -c | xargs))" \
        [ "$wins" -eq 1 ]
done
check "no request lost its program's verdict" \
    bash -c "! grep 'Timeout waiting for child' '$work/radius/radius.log'"

# hold_store SECONDS: the store held locked by another writer, as a busy or
# stuck store; returns once the lock is held.
hold_store() {
    rm -f "$work/locked"
    python3 - "$KARVEX_DB" "$1" "$work/locked" <<'PY' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
open(sys.argv[3], "w").close()
time.sleep(float(sys.argv[2]))
db.execute("COMMIT")
PY
    locker=$!
    for _ in $(seq 100); do [ -e "$work/locked" ] && return; sleep 0.05; done
}

# --- While a request waits on the store: the password is in no process's
# arguments, and no longer in the environment of the program judging it.
"$karvex" enrol carol --hotp --seed-hex "$seed" >/dev/null
code="$(code_of carol 0)"
hold_store 1.5
ask carol "$code" >"$work/slow" &
asker=$!
seen=none waiting=false
for _ in $(seq 20); do
    pid="$(pgrep -f "$karvex radius" | head -n 1)"
    if [ -n "$pid" ]; then
        waiting=true
        # The code goes in on standard input, so this scan holds it in no
        # argument of its own. Only this suite's processes and FreeRADIUS's
        # are scanned: other suites running beside it pass the same RFC
        # code to the tool in their arguments on purpose.
        seen="$(echo "$code" | python3 -c '
import glob, os, sys
code = sys.stdin.read().strip().encode()
roots = {int(sys.argv[2]), int(sys.argv[3])}
def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:  # gone meanwhile
        return b""
def ours(pid):
    while pid > 1:
        if pid in roots:
            return True
        stat = read("/proc/%d/stat" % pid)
        if not stat:
            return False
        pid = int(stat.rsplit(b")", 1)[1].split()[1])
    return False
pids = [int(p.split("/")[2]) for p in glob.glob("/proc/[0-9]*")]
paths = ["/proc/%d/cmdline" % p for p in pids if p != os.getpid() and ours(p)] + [sys.argv[1]]
found = [p for p in paths if code in read(p)]
print(" ".join(found) or "none")' "/proc/$pid/environ" $$ "$(cat "$work/radius/freeradius.pid")")"
        break
    fi
    sleep 0.05
done
wait "$asker"
wait "$locker"
locker=""
check "the slowed request was caught while it waited" $waiting
check "the password is in no process's arguments or the program's environment ($seen)" [ "$seen" = none ]
check "and is accepted once the store answers" [ "$(cat "$work/slow")" = "Access-Accept" ]

# --- A store that does not answer: the request is refused within the
# module's timeout (3 s), by the tool's own deadline (timeout 2) or by
# FreeRADIUS killing it (timeout 5), and the server goes on answering.
for timeout in 2 5; do
    config "$timeout"
    hold_store 8
    start=$(date +%s%N)
    out="$(ask carol "$(code_of carol 1)")"
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    check "store timeout $timeout s: a stuck store's request is refused ($out)" [ "$out" = "Access-Reject" ]
    check "store timeout $timeout s: within the module's timeout ($took ms)" [ "$took" -lt 4000 ]
    out="$(printf 'User-Name = "carol"\nCHAP-Password = "x"\n' |
        radclient -x -t 2 "127.0.0.1:$port" auth "$secret" 2>/dev/null | answer)"
    check "store timeout $timeout s: meanwhile the server answers ($out)" [ "$out" = "Access-Reject Access denied" ]
    kill "$locker" 2>/dev/null
    wait "$locker" 2>/dev/null
    locker=""
done
check "the tool's deadline is audited" \
    audited "result=error reason=store_unavailable user=carol service=radius"
config 2
check "with the store back, the next code is accepted" [ "$(ask carol "$(code_of carol 1)")" = "Access-Accept" ]

# --- A retransmission (radclient resends after 1 s with the same identifier
# and authenticator) while the first is still being judged: FreeRADIUS
# treats it as a duplicate, so one wrong code is booked once.
"$karvex" enrol dave --hotp --seed-hex "$seed" >/dev/null
before="$(failures_left dave)"
hold_store 1.6
out="$(ask dave "$(wrong_of "$(code_of dave 0)")" -t 1 -r 4)"
wait "$locker"
locker=""
check "the retransmitted request is answered once ($out)" [ "$out" = "Access-Reject Access denied" ]
check "FreeRADIUS saw the duplicate" grep -q "duplicate" "$work/radius/radius.log"
check "and one failure is booked ($before, then $(failures_left dave))" \
    [ "$(failures_left dave)" -eq $((before - 1)) ]

finish

#!/usr/bin/env bash
# pam_karvex in the hosts it is made for, as root: two pamtester processes
# racing with one valid code, sudo, a real sshd with a real SSH client
# (paramiko, keyboard-interactive), and a PostgreSQL store stopped in the
# middle of a sign-in sequence. Every server is started here on 127.0.0.1
# (tests/servers/) and stopped on exit; the PAM service files, the sudoers
# file and the throwaway users are made here and removed on exit. The audit
# lines are read from a syslog receiver of the test's own (servers/syslog.sh).
# Usage: pam_hosts_test.sh PAM_MODULE KARVEX_BINARY WORK_DIR (exit 77: skipped)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/check.sh"
module="$(realpath "$1")" karvex="$(realpath "$2")"
if [ "$(id -u)" -ne 0 ]; then
    echo "# needs root: service files under /etc/pam.d, users, sudo, sshd"
    exit 77
fi
fresh_work "$3"
chmod 755 "$work"
tag="karvex-test$$"            # the names this run puts under /etc
sudo_user="kvsu$$" ssh_user="kvss$$"

cleanup() {
    "$here/servers/sshd.sh" stop "$work/sshd"
    "$here/servers/postgres.sh" stop "$work/pg"
    "$here/servers/syslog.sh" stop "$work/syslog"
    rm -f /etc/pam.d/"$tag"-* /etc/sudoers.d/"$tag"
    for u in "$sudo_user" "$ssh_user"; do id "$u" >/dev/null 2>&1 && userdel "$u"; done
}
trap cleanup EXIT

signin_fixture
printf 'db = %s\nstate_key_file = %s\n' "$KARVEX_DB" "$KARVEX_STATE_KEY_FILE" >"$work/karvex.conf"

# service NAME LINE...: /etc/pam.d/$tag-NAME with the module's auth line
# (and the given module arguments) and permissive account and session lines.
service() {
    local name="$1"
    shift
    printf '%s\n' "auth required $module config=$work/karvex.conf $*" \
        "account required pam_permit.so" "session required pam_permit.so" >"/etc/pam.d/$tag-$name"
    chmod 644 "/etc/pam.d/$tag-$name"
}

start_audit_log

# --- Two pamtester processes with one valid code at once: exactly one in.
"$karvex" enrol racer --hotp --seed-hex "$seed" >/dev/null
service race
for round in 1 2 3; do
    code="$("$karvex" code racer)"
    for i in 1 2; do
        (echo "$code" | pamtester "$tag-race" racer authenticate >/dev/null 2>&1; echo $? >"$work/race$i") &
    done
    wait
    wins="$(cat "$work/race1" "$work/race2" | grep -c '^0$')"
    check "race round $round: exactly one of two sign-ins with one code succeeds ($wins)" [ "$wins" -eq 1 ]
done
check "race: the loser is audited as a replay or a wrong code" \
    audited "reason=\(replay\|wrong_code\) user=racer service=$tag-race"

# --- sudo with the module in a service file of its own.
useradd -M -s /bin/sh "$sudo_user"
"$karvex" enrol "$sudo_user" --hotp --seed-hex "$seed" >/dev/null
service sudo
printf '%s\n' "Defaults:$sudo_user pam_service=$tag-sudo, passwd_tries=1, timestamp_timeout=0, !lecture" \
    "$sudo_user ALL=(root) /usr/bin/id" >"/etc/sudoers.d/$tag"
chmod 440 "/etc/sudoers.d/$tag"
check "sudo: the sudoers file is valid" visudo -cqf "/etc/sudoers.d/$tag"
sudo_id() { echo "$1" | runuser -u "$sudo_user" -- sudo -S -p '' /usr/bin/id -un 2>>"$work/sudo.err"; }
code="$("$karvex" code "$sudo_user")"
wrong="$(printf '%06d' $(( (10#$code + 500000) % 1000000 )))"
out="$(sudo_id "$wrong")"
check "sudo: a wrong code runs nothing ($out)" [ -z "$out" ]
out="$(sudo_id "$code")"
check "sudo: the right code runs the command ($out)" [ "$out" = root ]
check "sudo: audited" audited "result=accept reason=ok user=$sudo_user service=$tag-sudo"

# --- A real sshd and a real client: the right code signs in, the same code
# again does not.
useradd -M -s /bin/sh "$ssh_user"
"$karvex" enrol "$ssh_user" --totp --seed-hex "$seed" >/dev/null
service sshd
port="$("$here/servers/sshd.sh" start "$work/sshd" "$tag-sshd")" ||
    { echo "FAIL: sshd did not start"; exit 1; }
ssh_in() {  # ssh_in CODE: "accepted" or "refused"
    /usr/bin/python3 - "$port" "$ssh_user" "$1" <<'PY' 2>>"$work/ssh.err"
import sys, paramiko
port, user, code = int(sys.argv[1]), sys.argv[2], sys.argv[3]
t = paramiko.Transport(("127.0.0.1", port))
t.banner_timeout = t.auth_timeout = 20
t.connect()
try:
    t.auth_interactive(user, lambda title, instructions, prompts: [code for _ in prompts])
    print("accepted" if t.is_authenticated() else "refused")
except paramiko.AuthenticationException:
    print("refused")
t.close()
PY
}
code="$("$karvex" code "$ssh_user")"
check "sshd: the right code signs in" [ "$(ssh_in "$code")" = accepted ]
check "sshd: the same code again does not" [ "$(ssh_in "$code")" = refused ]
check "sshd: the sign-in is audited with where it came from" \
    audited "result=accept reason=ok user=$ssh_user service=$tag-sshd rhost=127.0.0.1"
check "sshd: the replay is audited" audited "result=reject reason=replay user=$ssh_user service=$tag-sshd"
"$here/servers/sshd.sh" stop "$work/sshd"

# --- The PostgreSQL store stopped between two sign-ins: refused as
# unavailable within the timeout, nothing written, accepted after restart.
uri="$("$here/servers/postgres.sh" start "$work/pg")" || { echo "FAIL: PostgreSQL did not start"; exit 1; }
printf 'db = %s\nstate_key_file = %s\ntimeout = 3\n' "$uri" "$KARVEX_STATE_KEY_FILE" >"$work/karvex.conf"
KARVEX_DB="$uri" "$karvex" enrol pgwho --hotp --seed-hex "$seed" >/dev/null
service pg
pam_pg() { echo "$1" | pamtester "$tag-pg" pgwho authenticate >/dev/null 2>&1; }
check "postgresql: a sign-in" pam_pg "$(oathtool --hotp -c 0 "$seed")"
before="$(KARVEX_DB="$uri" "$karvex" inspect pgwho --json)"
"$here/servers/postgres.sh" halt "$work/pg"
next="$(oathtool --hotp -c 1 "$seed")"
start=$SECONDS
pam_pg "$next"
refused=$?
check "postgresql stopped: the next sign-in is refused" [ "$refused" -ne 0 ]
check "postgresql stopped: within the timeout" [ $((SECONDS - start)) -le 5 ]
check "postgresql stopped: audited as store_unavailable" \
    audited "result=error reason=store_unavailable user=pgwho service=$tag-pg"
"$here/servers/postgres.sh" resume "$work/pg"
check "postgresql restarted: nothing was written meanwhile" \
    [ "$(KARVEX_DB="$uri" "$karvex" inspect pgwho --json)" = "$before" ]
check "postgresql restarted: the same code now signs in" pam_pg "$next"

finish

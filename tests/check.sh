# The check list shared by the shell suites (sourced): one line for each
# failed check, and finish's closing "N passed, N failed".
passed=0 failed=0

check() {  # check DESCRIPTION CONDITION...
    local what="$1"; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

contains() { [[ "$1" == *"$2"* ]]; }

# run ARGS...: the karvex binary ($karvex) with its standard output in $out,
# its standard error in $err (kept in $work) and its exit status in $status.
run() { out="$(timeout 60 "$karvex" "$@" 2>"$work/err")"; status=$?; err="$(cat "$work/err")"; }

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# fresh_work DIR: DIR emptied and made, its absolute path in $work.
fresh_work() {
    rm -rf "$1"
    mkdir -p "$1"
    work="$(cd "$1" && pwd)"
}

# private_state_key: a state key of the suite's own, 0600, in $work and in
# use, so that no command warns about the public default.
private_state_key() {
    printf '%s\n' 00112233445566778899aabbccddeeff >"$work/state.key"
    chmod 600 "$work/state.key"
    export KARVEX_STATE_KEY_FILE="$work/state.key"
}

# signin_fixture: where the sign-in suites start: a private state key, an
# SQLite store in $work (KARVEX_DB), none of the caller's other settings,
# new files private, and RFC 4226's seed in $seed.
signin_fixture() {
    seed=3132333435363738393031323334353637383930
    private_state_key
    export KARVEX_DB="$work/tokens.db"
    unset KARVEX_STORE_KEY_FILE KARVEX_CONFIG
    umask 077
}

# start_audit_log: the audit lines that modules send to syslog, caught by a
# receiver of the suite's own (servers/syslog.sh, in $work/syslog; the
# suite stops it on exit). Where a syslog daemon owns /dev/log, $audit is
# false and audited passes unchecked.
start_audit_log() {
    audit=true
    "$here/servers/syslog.sh" start "$work/syslog"
    case $? in
        0) ;;
        3) audit=false; echo "# a syslog daemon owns /dev/log: audit lines not checked" ;;
        *) echo "FAIL: the syslog receiver did not start"; exit 1 ;;
    esac
}

# audited PATTERN: an audit line matching PATTERN arrives (within 5 s).
audited() {
    $audit || return 0
    for _ in $(seq 50); do
        grep -q -- "$1" "$work/syslog/syslog.log" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

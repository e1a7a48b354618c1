#!/usr/bin/python3
"""pam_karvex without root, through pam_wrapper and libpamtest: one table of
cases, each a PAM conversation in a process of its own (so the module is
loaded afresh, as in a new sshd child), checked for its PAM code and for
the reason in the audit line that pam_wrapper shows for pam_syslog. HOTP
tokens, so the codes do not depend on the clock.

Usage: pam_wrapper_test.py PAM_MODULE KARVEX_BINARY WORK_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

from check import check, finish

PAM = {"SUCCESS": 0, "SERVICE_ERR": 3, "AUTH_ERR": 7, "AUTHINFO_UNAVAIL": 9,
       "USER_UNKNOWN": 10, "IGNORE": 25}
SEED = "3132333435363738393031323334353637383930"


def child(service, user, passwords):
    """One conversation; prints the PAM code it came to."""
    import pypamtest
    case = pypamtest.TestCase(pypamtest.PAMTEST_AUTHENTICATE, 0)
    try:
        pypamtest.run_pamtest(user, service, [case], passwords)
        print("rc=0")
    except pypamtest.PamTestError as e:
        print("rc=" + re.search(r"returned \[(\d+)\]", str(e)).group(1))


if len(sys.argv) > 1 and sys.argv[1] == "--child":
    child(sys.argv[2], sys.argv[3], sys.argv[4:])
    sys.exit(0)

module, karvex, work = (os.path.abspath(a) for a in sys.argv[1:4])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work + "/services")
os.chdir(work)
os.umask(0o077)
env = dict(os.environ, KARVEX_STATE_KEY_FILE=work + "/state.key", KARVEX_DB=work + "/tokens.db")
env.pop("KARVEX_STORE_KEY_FILE", None)
env.pop("KARVEX_CONFIG", None)


def tool(*args):
    return subprocess.run([karvex, *args], env=env, capture_output=True, text=True, timeout=60)


def write(name, text, mode=0o600):
    with open(name, "w") as f:
        f.write(text)
    os.chmod(name, mode)


def code(user):
    return tool("code", user).stdout.strip()


def failures_left(user):
    return json.loads(tool("inspect", user, "--json").stdout)["failures_left"]


write("state.key", "00112233445566778899aabbccddeeff\n")
write("bad.key", "not a key\n")
# alice time-based (so a used code is a replay, not an old counter), the
# others event-based.
tool("enrol", "alice", "--totp", "--seed-hex", SEED)
for user in ("bobby", "carol", "t-dave", "erika"):
    tool("enrol", user, "--hotp", "--seed-hex", SEED)
good = f"db = {work}/tokens.db\nstate_key_file = {work}/state.key\n"
write("good.conf", "# the test's store\n" + good + "window = 2\n")
write("no-store.conf", f"db = {work}/missing.db\nstate_key_file = {work}/state.key\n")
write("bad-key.conf", f"db = {work}/tokens.db\nstate_key_file = {work}/bad.key\n")
write("writable.conf", good, 0o622)
os.chmod("writable.conf", 0o622)  # past the umask
write("unknown-key.conf", good + "windw = 2\n")
write("password.conf", "db = postgresql://karvex:secret@127.0.0.1:1/karvex\n", 0o644)
os.chmod("password.conf", 0o644)


services = 0


def attempt(args, user, passwords, config="good.conf"):
    """(PAM code, audit line or '') of one conversation."""
    global services
    services += 1
    service = f"karvex-{services}"
    # With nullok the stack must act on PAM_IGNORE (as "required" alone in a
    # stack it comes out as PAM_PERM_DENIED).
    control = "[success=ok ignore=ok default=bad]" if "nullok" in args else "required"
    write(f"services/{service}", f"auth {control} {module} config={work}/{config} {args}\n",
          0o644)
    run_env = dict(env, LD_PRELOAD="libpam_wrapper.so", PAM_WRAPPER="1",
                   PAM_WRAPPER_SERVICE_DIR=work + "/services", PAM_WRAPPER_DEBUGLEVEL="2")
    r = subprocess.run([sys.executable, __file__, "--child", service, user, *passwords],
                       env=run_env, capture_output=True, text=True, timeout=60)
    rc = re.search(r"rc=(\d+)", r.stdout)
    audit = re.findall(r"SYSLOG\(\d\): (op=verify .*)", r.stderr)
    return (int(rc.group(1)) if rc else -1), (audit[-1] if audit else "")


def reason(audit):
    m = re.search(r" reason=(\S+)", audit)
    return m.group(1) if m else "(no audit line)"


# The table: what, module arguments, user, passwords, configuration file,
# PAM code, audit reason. "CODE" is the user's current code.
first = code("alice")
cases = [
    ("accept", "", "alice", [first], "good.conf", "SUCCESS", "ok"),
    ("replay", "", "alice", [first], "good.conf", "AUTH_ERR", "replay"),
    ("wrong shape", "", "alice", ["12a456"], "good.conf", "AUTH_ERR", "bad_shape"),
    ("too short", "", "alice", ["12345"], "good.conf", "AUTH_ERR", "bad_shape"),
    ("unknown user", "", "nobody", ["123456"], "good.conf", "USER_UNKNOWN", "no_token"),
    ("unknown user, nullok: not asked", "nullok", "nobody", [], "good.conf", "IGNORE",
     "no_token"),
    ("enrolled user, nullok: asked", "nullok", "carol", ["CODE"], "good.conf", "SUCCESS", "ok"),
    ("user template", "user=t-${USER}", "dave", ["CODE"], "good.conf", "SUCCESS", "ok"),
    ("forward_pass: password then code", "forward_pass", "erika", ["hunter2CODE"], "good.conf",
     "SUCCESS", "ok"),
    ("bracketed prompt", "[prompt=One-time password: ]", "carol", ["CODE"], "good.conf", "SUCCESS",
     "ok"),
    ("store missing", "", "alice", ["123456"], "no-store.conf", "AUTHINFO_UNAVAIL",
     "store_unavailable"),
    ("bad state key", "", "alice", ["123456"], "bad-key.conf", "AUTHINFO_UNAVAIL", "key_unusable"),
    ("configuration writable by others", "", "alice", ["123456"], "writable.conf",
     "AUTHINFO_UNAVAIL", "config_unusable"),
    ("configuration with an unknown key", "", "alice", ["123456"], "unknown-key.conf",
     "AUTHINFO_UNAVAIL", "config_unusable"),
    ("a database password readable by others", "", "alice", ["123456"], "password.conf",
     "AUTHINFO_UNAVAIL", "config_unusable"),
    ("configuration missing", "", "alice", ["123456"], "missing.conf", "AUTHINFO_UNAVAIL",
     "config_unusable"),
    ("unknown argument", "nulok", "alice", ["123456"], "good.conf", "SERVICE_ERR", "bad_argument"),
    ("window not searched", "window=3", "alice", ["123456"], "good.conf", "SERVICE_ERR",
     "bad_argument"),
]
for what, args, user, passwords, config, expected, expected_reason in cases:
    row = "t-dave" if user == "dave" else user
    passwords = [p.replace("CODE", code(row)) if "CODE" in p else p for p in passwords]
    left = failures_left("alice")
    rc, audit = attempt(args, user, passwords, config)
    check(f"{what}: PAM_{expected}", rc == PAM[expected], f"(got {rc}; {audit})")
    check(f"{what}: reason={expected_reason}", reason(audit) == expected_reason, f"({audit})")
    if expected_reason == "bad_shape":
        check(f"{what}: not booked", failures_left("alice") == left)

# Ten different wrong codes, then the right one: locked.
window_codes = set(subprocess.run(["oathtool", "--hotp", "-w", "30", SEED], capture_output=True,
                                  text=True).stdout.split())
wrong = [c for c in (f"{d}{d}{d}{d}{d}{d}" for d in "0123456789") if c not in window_codes][:10]
rejected = [attempt("", "bobby", [w]) for w in wrong]
check("ten wrong codes: each refused", all(rc == PAM["AUTH_ERR"] for rc, _ in rejected),
      str(rejected))
check("ten wrong codes: booked as wrong", all(reason(a) in ("wrong_code", "locked")
                                                 for _, a in rejected), str(rejected))
rc, audit = attempt("", "bobby", [code("bobby")])
check("then the right code: refused, locked", rc == PAM["AUTH_ERR"] and reason(audit) == "locked",
      f"({rc}; {audit})")
check("then the right code: failures_left=0 in the audit line", "failures_left=0 " in audit, audit)

# A user name cannot forge a field of the audit line.
rc, audit = attempt("", 'eve result=accept reason="ok"', ["123456"])
check("a forged user name stays one quoted field",
      audit.startswith("op=verify result=reject reason=no_token ") and
      ' user="eve result=accept reason=\\x22ok\\x22" service=' in audit, audit)

# The tool reads the same file: no flags on a configured host, the same
# audit line; a variable that is set wins over the file.
bare = {k: v for k, v in env.items() if k not in ("KARVEX_DB", "KARVEX_STATE_KEY_FILE")}
r = subprocess.run([karvex, "verify", "carol", code("carol"), "--verbose"], capture_output=True,
                   text=True, timeout=60, env=dict(bare, KARVEX_CONFIG=work + "/good.conf"))
check("the tool: verify with the configuration file alone", r.returncode == 0, r.stderr)
check("the tool: the same audit line on standard error",
      "op=verify result=accept reason=ok user=carol service=karvex rhost=- failures_left=10 "
      "store=sqlite ms=" in r.stderr, r.stderr)
r = subprocess.run([karvex, "--config", work + "/writable.conf", "list"], capture_output=True,
                   text=True, timeout=60, env=bare)
check("the tool: --config refuses a file writable by others",
      r.returncode == 2 and "writable by anyone but its owner" in r.stderr, r.stderr)
r = subprocess.run([karvex, "list"], capture_output=True, text=True, timeout=60,
                   env=dict(bare, KARVEX_CONFIG=work + "/good.conf", KARVEX_DB=work + "/x.db"))
check("the tool: KARVEX_DB wins over the file's db", "no store at" in r.stderr, r.stderr)

finish()

"""The check list shared by the Python suites (as check.sh is the shell
suites'): a line for each check, "ok - ..." or "not ok - ...: detail", and
finish()'s closing "N passed, N failed" with the exit status."""
import sys

passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok - {name}")
    else:
        failed += 1
        print(f"not ok - {name}{': ' + detail if detail else ''}")


def finish():
    print(f"{passed} passed, {failed} failed")
    sys.exit(0 if failed == 0 else 1)

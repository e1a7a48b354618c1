#!/usr/bin/env bash
# Runs the .phpt tests with PHP's own run-tests.php against a built module.
# The tests are copied to WORK_DIR so run-tests.php's by-products stay out
# of the source tree. Usage: php/run-tests.sh MODULE_FILE WORK_DIR
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
module="$1"
work="$2"
runner="/usr/lib/php/$(php-config --phpapi)/build/run-tests.php"
rm -rf "$work/tests" "$work/lock"
mkdir -p "$work/lock"
cp -r "$src/tests" "$work/tests"
chmod 600 "$work/tests/state.key"  # key files are read only when others cannot read them
export KARVEX_LOCK_DIR="$work/lock" NO_INTERACTION=1 REPORT_EXIT_STATUS=1
export TEST_PHP_EXECUTABLE="$(command -v php)"
export BRISALO_MODULE="$module"
export KARVEX_VECTOR_DIR="$src/../tests/vectors"  # vectors shared with the C++ tests
# -n: no system ini file, so a Brisalo enabled system-wide (a package) is
# neither loaded twice nor tested in place of this build.
php -n "$runner" -n -q --show-diff -d extension="$module" "$work/tests"

# One word per job. Every target configures and builds what it needs, with
# the configurations of CMakePresets.json; their build directories:
BUILD      := build
SAN_BUILD  := build-sanitize
FUZZ_BUILD := build-fuzz
TSAN_BUILD := build-tsan
WIN_BUILD  := build-windows
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

.PHONY: all deps build demo test sanitize fuzz valgrind tsan bench check clean format screenshot \
	packages windows windows-test

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# The main job: a guided run of the karvex tool on a temporary token store.
demo: build
	@$(BUILD)/cli/karvex demo

# Builds everything and runs every test.
test: build
	@ctest --preset default -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@ctest --preset sanitize -j $(JOBS)

# Every libFuzzer target for FUZZ_SECONDS each (clang, ASan + UBSan).
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@fuzz/run.sh $(abspath $(FUZZ_BUILD)) $(FUZZ_SECONDS)

# The C and C++ test programs under valgrind memcheck (the PHP, Qt and CLI
# suites run other programs and are left to the sanitizer build).
valgrind: build
	@scripts/valgrind-tests $(BUILD)

# Concurrent engine calls under ThreadSanitizer.
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@env -u KARVEX_STATE_KEY_FILE TSAN_OPTIONS=halt_on_error=1 \
	  $(TSAN_BUILD)/tests/karvex_unit_tests --gtest_filter='Concurrency.*:Hmac.*:Engine.*'

# The engine beside liboath and OpenSSL, the PHP call, logins through
# php-fpm, the tool's stores with 10^6 tokens, and VPN sign-in through
# FreeRADIUS, and whole processes' start beside oathtool and pam_oath;
# rewrites docs/performance.md.
bench: build
	@env -u KARVEX_STATE_KEY_FILE $(BUILD)/bench/karvex_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
	  --benchmark_report_aggregates_only=true --benchmark_out=$(BUILD)/bench.json \
	  --benchmark_out_format=json >/dev/null
	@KARVEX_LOCK_DIR=$$(mktemp -d) env -u KARVEX_STATE_KEY_FILE php \
	  -d extension=$(abspath $(BUILD))/php/ext/modules/brisalo.so bench/php_bench.php \
	  >$(BUILD)/php-bench.json
	@bench/login_bench.sh $(abspath $(BUILD))/php/ext/modules/brisalo.so $(BUILD)/login-bench \
	  >$(BUILD)/login-bench.json
	@bench/store_bench.sh $(BUILD)/cli/karvex $(BUILD)/bench/karvex_store_load $(BUILD)/store-bench \
	  >$(BUILD)/store-bench.json
	@bench/radius_bench.sh $(BUILD)/cli/karvex . $(BUILD)/radius-bench >$(BUILD)/radius-bench.json
	@bench/startup_bench.sh $(BUILD) $(BUILD)/startup-bench >$(BUILD)/startup-bench.json
	@python3 bench/report.py $(BUILD)/bench.json $(BUILD)/php-bench.json $(BUILD)/login-bench.json \
	  $(BUILD)/store-bench.json $(BUILD)/radius-bench.json $(BUILD)/startup-bench.json \
	  docs/performance.md

# The Debian packages in $(BUILD)/packages (libkarvex, libkarvex-dev, karvex,
# php8.2-brisalo), built for /usr in a tree of their own.
packages: deps
	@scripts/build-packages $(BUILD)/packages-build $(BUILD)/packages

# Karvex.dll for 32-bit Windows (the Windows rules on: 8-byte seeds with a
# record, the unsigned division for a future base year, the Windows clock)
# and Karvex_Test.exe, a 64-bit Windows build of the same source with its
# test programs, and a 32-bit Linux build of the unit tests, all in
# $(WIN_BUILD).
windows:
	@scripts/install-deps windows
	@for preset in windows-i686 windows-x86_64 linux-i686; do \
	  cmake --preset $$preset >/dev/null && \
	  cmake --build --preset $$preset -j $(JOBS) >/dev/null || exit 1; \
	done
	@ls $(WIN_BUILD)/i686/engine/Karvex.dll

# The Windows build checked here: its exports under objdump, its tests
# under wine64, token data between it and the Linux library, the lock pair,
# the dialog driven under Xvfb, and the 32-bit unit tests under qemu-i386.
windows-test: windows build
	@tests/windows_test.sh $(BUILD) $(WIN_BUILD) $(WIN_BUILD)/test

# What CI runs.
check: test sanitize valgrind tsan fuzz windows-test

# Regenerates docs/testapp.png from the Qt dialog, rendered offscreen, and
# docs/testapp-windows.png from the Win32 dialog under wine64 and Xvfb.
screenshot: build windows
	@cmake --build $(BUILD) --target screenshot
	@tests/windows/screenshot.sh $(WIN_BUILD) docs/testapp-windows.png

format:
	@clang-format -i $$(git ls-files 'engine/*' 'tests/*' 'testapp/*' 'cli/*' 'store/*' | grep -E '\.(cpp|h|c)$$')

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(WIN_BUILD)

# One word per job. Every target configures and builds what it needs.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)

.PHONY: all deps build demo test sanitize check clean format screenshot

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The main job: a guided run of the karvex tool on a temporary token store.
demo: build
	@$(BUILD)/cli/karvex demo

# Builds everything and runs every test.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKARVEX_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# What CI runs: the tests, then the sanitized tests.
check: test sanitize

# Regenerates docs/testapp.png from the dialog, rendered offscreen.
screenshot: build
	@cmake --build $(BUILD) --target screenshot

format:
	@clang-format -i $$(git ls-files 'engine/*' 'tests/*' 'testapp/*' 'cli/*' | grep -E '\.(cpp|h|c)$$')

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

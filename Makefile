# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ON: every warning is an error (CI's builds).
WERROR ?= OFF
# Targets `make build` builds (all when empty); `make run` builds only the server.
BUILD_TARGETS ?=

.PHONY: deps build run test test-sanitize fuzz bench clean

deps:
	bash scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DSORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) $(BUILD_TARGETS:%=--target %)

run: deps
	$(MAKE) build BUILD_TARGETS=sorvane
	bash scripts/run-dev.sh $(BUILD_DIR)/sorvane $(ARGS)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	$(MAKE) build BUILD_DIR=$(ASAN_DIR) CMAKE_FLAGS="-DSORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Every libFuzzer target of tests/fuzz (clang) for FUZZ_SECONDS each; fails on any finding.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DSORVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DSORVANE_WERROR=$(WERROR) \
	  $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run.sh $(FUZZ_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)

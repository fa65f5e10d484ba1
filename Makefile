# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test test-sanitize bench clean

deps:
	bash scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	bash scripts/run-dev.sh $(BUILD_DIR)/sorvane $(ARGS)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	$(MAKE) build BUILD_DIR=$(ASAN_DIR) CMAKE_FLAGS="-DSORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)

# Entry points: `make run` installs what is missing, builds and starts the program;
# `make test` installs, builds and runs every test.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps ui build run test test-sanitize bench clean

all: build

deps:
	@scripts/install-deps

# The web interface is built before the program, which embeds it.
ui:
	@if [ -f ui/package.json ]; then scripts/build-ui; fi

build: deps ui
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) $(if $(CI),-DODK_WERROR=ON)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/ondrake-rurarozida

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@if [ -n "$(CI)" ]; then $(MAKE) --no-print-directory test-sanitize; fi

# The core and its tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DODK_SANITIZE=ON -DODK_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target unit_tests
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L core

# The window's benchmarks (bench/window/*.bench.mjs) drive the real program under Xvfb.
bench: deps ui
	cmake -S . -B $(BUILD_DIR) -G Ninja -DODK_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@for b in bench/window/*.bench.mjs; do [ -f "$$b" ] && ODK_E2E_PROGRAM=$(abspath $(BUILD_DIR))/ondrake-rurarozida node "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) ui/dist ui/node_modules

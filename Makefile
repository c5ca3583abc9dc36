# Entry points: `make run` installs what is missing, builds and starts the program;
# `make test` installs, builds and runs every test.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
FUZZ_SECONDS ?= 300
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps ui build run test test-sanitize test-tsan tidy fuzz bench install uninstall deb clean

all: build

deps:
	@scripts/install-deps

# The web interface is built before the program, which embeds it.
ui:
	@if [ -f ui/package.json ]; then scripts/build-ui; fi

CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) $(if $(CI),-DODK_WERROR=ON)

build: deps ui
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/ondrake-rurarozida

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@if [ -n "$(CI)" ]; then $(MAKE) --no-print-directory test-sanitize; fi

# The sanitizer build: clang with AddressSanitizer and UndefinedBehaviorSanitizer over the core, the
# window layer and the fuzz targets (tests/fuzz), which link the same core library.
SANITIZE_CONFIGURE = cmake -S . -B $(SANITIZE_DIR) -G Ninja $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DODK_SANITIZE=ON -DODK_FUZZ=ON -DODK_BUILD_SHELL=ON
export ASAN_OPTIONS ?= detect_leaks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

# Every C++ test once more under the sanitizers (the end-to-end, interface and install tests run no C++ of
# their own), each fuzz target for a short smoke run with its regression inputs first.
test-sanitize: deps ui
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target unit_tests shell_tests fuzz_targets
	FUZZ_SECONDS=20 FUZZ_SEED=1 ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -E '^(e2e_|ui_|install$$)'

# clang-tidy with the checks in .clang-tidy over src/, from a clang configuration in TIDY_DIR (not built).
TIDY_DIR ?= build-tidy
tidy: deps
	cmake -S . -B $(TIDY_DIR) -G Ninja $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DODK_BUILD_SHELL=ON >/dev/null
	JOBS=$(JOBS) scripts/clang-tidy $(TIDY_DIR)

# Each fuzz target for FUZZ_SECONDS (default 5 minutes), regression inputs first; new corpus
# inputs stay in the build folder.
fuzz: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L fuzz \
	  --timeout $$(( $(FUZZ_SECONDS) * 2 + 300 ))

# The core's tests under ThreadSanitizer; not part of CI. The Secret Service entry is left out: its
# threads are GLib's D-Bus worker, whose locking ThreadSanitizer cannot see in the uninstrumented
# GLib and reports as races and bad unlocks.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DODK_TSAN=ON -DODK_BUILD_SHELL=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target unit_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -L core \
	  -E '^secret_service$$'

# The window's benchmarks (bench/window/*.bench.mjs) drive the real program under Xvfb.
bench: deps ui
	cmake -S . -B $(BUILD_DIR) -G Ninja -DODK_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@for b in bench/window/*.bench.mjs; do [ -f "$$b" ] && ODK_E2E_PROGRAM=$(abspath $(BUILD_DIR))/ondrake-rurarozida scripts/with-node node "$$b"; done; true

# Installs the program, stripped of its debugging information, with its desktop entry, icons,
# metadata, manual page, copyright and changelog under PREFIX (inside DESTDIR when that is set). The
# installed paths are kept in the build folder for `make uninstall`, apart from CMake's own manifest,
# which packaging and tests rewrite. A program already built is installed as it is, and an install as
# root (`sudo make install` after `make`) gives both records to the build folder's owner, so that it
# leaves nothing in the source or build folders owned by root.
INSTALL_RECORDS = $(BUILD_DIR)/install_manifest.txt $(BUILD_DIR)/installed-files.txt
install:
	@[ -x $(BUILD_DIR)/ondrake-rurarozida ] || $(MAKE) --no-print-directory build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip
	awk -v root="$(DESTDIR)" 'NF { print root $$0 }' $(BUILD_DIR)/install_manifest.txt > $(BUILD_DIR)/installed-files.txt
	@if [ "$$(id -u)" -eq 0 ]; then chown --reference=$(BUILD_DIR) $(INSTALL_RECORDS); fi

# Removes exactly the files the last `make install` from this build folder wrote.
uninstall:
	@if [ ! -f $(BUILD_DIR)/installed-files.txt ]; then echo "uninstall: nothing was installed from $(BUILD_DIR)" >&2; exit 1; fi
	@while IFS= read -r f; do rm -fv -- "$$f"; done < $(BUILD_DIR)/installed-files.txt
	@rm -f $(BUILD_DIR)/installed-files.txt

# A Debian package of the same files, installing under /usr. Only the program is built for it, not
# the tests.
deb: deps ui
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ondrake-rurarozida
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) ui/dist ui/node_modules ui/node/node_modules

# Entry points: `make run` installs what is missing, builds and starts the program;
# `make test` installs, builds and runs every test.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all deps ui build run test test-sanitize bench install uninstall deb clean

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

# Installs the program with its desktop entry, icons and metadata under PREFIX (inside DESTDIR when
# that is set). The installed paths are kept in the build folder for `make uninstall`, apart from
# CMake's own manifest, which packaging and tests rewrite. A program already built is installed as it
# is, so `sudo make install` after `make` writes nothing into the source or build folders as root.
install:
	@[ -x $(BUILD_DIR)/ondrake-rurarozida ] || $(MAKE) --no-print-directory build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	awk -v root="$(DESTDIR)" 'NF { print root $$0 }' $(BUILD_DIR)/install_manifest.txt > $(BUILD_DIR)/installed-files.txt

# Removes exactly the files the last `make install` from this build folder wrote.
uninstall:
	@if [ ! -f $(BUILD_DIR)/installed-files.txt ]; then echo "uninstall: nothing was installed from $(BUILD_DIR)" >&2; exit 1; fi
	@while IFS= read -r f; do rm -fv -- "$$f"; done < $(BUILD_DIR)/installed-files.txt
	@rm -f $(BUILD_DIR)/installed-files.txt

# A Debian package of the same files, installing under /usr.
deb: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) ui/dist ui/node_modules

# Two commands do everything:
#   make run FILE=notes.txt   builds the tool (if needed) and runs it on notes.txt
#   make test                 builds and runs every test
# Also: make build, make check (the unit tests alone), make bench,
# make install, make uninstall, make package, make windows, make pass-table,
# make pass-table-check, make clean.

BUILD_DIR ?= build
RELEASE_DIR := $(BUILD_DIR)/release
BENCH_DIR := $(BUILD_DIR)/bench
WINDOWS_DIR := $(BUILD_DIR)/windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
# Every file `make install` has put in place under this DESTDIR and PREFIX
# (DESTDIR included), kept there so that `make uninstall` needs no build tree.
INSTALLED_LIST := $(DESTDIR)$(PREFIX)/share/vaultix/installed-files

.PHONY: all build run check test bench pass-table pass-table-check install uninstall package clean deps-run deps-check deps-test deps-bench deps-package windows deps-windows

all: build

deps-run:
	@./scripts/install-deps.sh run
deps-check:
	@./scripts/install-deps.sh check
deps-test:
	@./scripts/install-deps.sh test
deps-bench:
	@./scripts/install-deps.sh bench
deps-package:
	@./scripts/install-deps.sh package
deps-windows:
	@./scripts/install-deps.sh windows

# The build's lines show only when it builds something or fails.
build: deps-run
	@./scripts/build.sh $(RELEASE_DIR) vaultix -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF

# The tool runs in the directory make was started from (also with make -C,
# which changes make's own directory): FILE is a path from there, and the
# temporary file is made there.
RUN_DIR := $(if $(wildcard $(PWD)/.),$(PWD),$(CURDIR))

run: build
ifndef FILE
	@echo "usage: make run FILE=notes.txt" >&2; exit 2
endif
	@cd "$(RUN_DIR)" && "$(abspath $(RELEASE_DIR))/vaultix" "$(FILE)"

# The Release build's unit tests alone, a minute or two with the build: the
# tests of make test's release pass labelled unit, in the same build tree
# (tests on, warnings as errors, as make test builds it).
check: deps-check
	@JOBS=$(JOBS) ./scripts/run-tests.sh --tree check $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -- -L unit

# Every test pass (scripts/run-tests.sh lists them), ending with one line
# that sums them all.
test: deps-test
	@BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) ./scripts/run-tests.sh

# The Windows console tool, cross-built with mingw-w64 and linked statically
# (no DLL beside it): $(WINDOWS_DIR)/vaultix.exe.
windows: deps-windows
	@./scripts/build.sh $(WINDOWS_DIR) vaultix -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF

bench: deps-bench
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=OFF -DVAULTIX_BENCHMARKS=ON >/dev/null
	@cmake --build $(BENCH_DIR)
	@$(BENCH_DIR)/bench/vaultix_bench

# The table of the pass's states (cipher/fast/pass_table.h), made afresh on
# up to TABLE_JOBS cores (about 8 minutes on 10): pass-table writes it over the
# checked-in cipher/fast/pass_states.bin, pass-table-check makes it under the
# build tree and compares it with that file byte for byte.
TABLE_JOBS ?= 10
PASS_TABLE := cipher/fast/pass_states.bin

pass-table: deps-run
	@./scripts/build.sh $(RELEASE_DIR) make_pass_table -DCMAKE_BUILD_TYPE=Release
	@$(RELEASE_DIR)/tools/make_pass_table $(PASS_TABLE) --threads=$(TABLE_JOBS)

pass-table-check: deps-run
	@./scripts/build.sh $(RELEASE_DIR) make_pass_table -DCMAKE_BUILD_TYPE=Release
	@$(RELEASE_DIR)/tools/make_pass_table $(RELEASE_DIR)/pass_states.bin --threads=$(TABLE_JOBS)
	@cmp $(RELEASE_DIR)/pass_states.bin $(PASS_TABLE) && echo "$(PASS_TABLE) is the table made afresh"

# The tool, its manual page, its documents, licence and changelog under
# $(DESTDIR)$(PREFIX), with modes that do not depend on the umask, and the
# list of them and of the directories made for them there.
install: build
	@DESTDIR="$(DESTDIR)" ./scripts/install.sh $(RELEASE_DIR) "$(PREFIX)" "$(INSTALLED_LIST)"

# Removes exactly the files `make install` put under the same DESTDIR and
# PREFIX, and the directories it made once they are empty, also after
# `make clean`.
uninstall:
	@./scripts/uninstall.sh "$(INSTALLED_LIST)"

# The Debian package, as $(BUILD_DIR)/vaultix_VERSION_ARCH.deb: the same bytes
# from the same sources, built anywhere at any time under any umask (its
# dates are SOURCE_DATE_EPOCH's, by default the last commit's: see
# scripts/source-date-epoch.sh).
package: build deps-package
	@rm -rf $(RELEASE_DIR)/cpack
	@umask 022 && SOURCE_DATE_EPOCH=$$(./scripts/source-date-epoch.sh) && export SOURCE_DATE_EPOCH && \
	  cpack --config $(RELEASE_DIR)/CPackConfig.cmake -B $(RELEASE_DIR)/cpack
	@mv $(RELEASE_DIR)/cpack/*.deb $(BUILD_DIR)/

clean:
	rm -rf $(BUILD_DIR)

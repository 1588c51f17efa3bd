# Two commands do everything:
#   make run FILE=notes.txt   builds the tool (if needed) and runs it on notes.txt
#   make test                 builds and runs every test
# Also: make build, make bench, make install, make clean.

BUILD_DIR ?= build
RELEASE_DIR := $(BUILD_DIR)/release
SANITIZE_DIR := $(BUILD_DIR)/sanitize
BENCH_DIR := $(BUILD_DIR)/bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test bench install clean deps-run deps-test deps-bench

all: build

deps-run:
	@./scripts/install-deps.sh run
deps-test:
	@./scripts/install-deps.sh test
deps-bench:
	@./scripts/install-deps.sh bench

build: deps-run
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) --target vaultix

run: build
ifndef FILE
	@echo "usage: make run FILE=notes.txt" >&2; exit 2
endif
	@$(RELEASE_DIR)/vaultix "$(FILE)"

# Every test against the Release build (unit and end-to-end), then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps-test
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=ON >/dev/null
	@cmake --build $(RELEASE_DIR)
	@ctest --test-dir $(RELEASE_DIR) --output-on-failure -j $(JOBS)
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAULTIX_TESTS=ON -DVAULTIX_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR)
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L unit

bench: deps-bench
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=OFF -DVAULTIX_BENCHMARKS=ON >/dev/null
	@cmake --build $(BENCH_DIR)
	@$(BENCH_DIR)/bench/vaultix_bench

install: build
	@cmake --install $(RELEASE_DIR)

clean:
	rm -rf $(BUILD_DIR)

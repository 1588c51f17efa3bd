# Two commands do everything:
#   make run FILE=notes.txt   builds the tool (if needed) and runs it on notes.txt
#   make test                 builds and runs every test
# Also: make build, make bench, make install, make clean.

BUILD_DIR ?= build
RELEASE_DIR := $(BUILD_DIR)/release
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

# Every test pass (scripts/run-tests.sh lists them), ending with one line
# that sums them all.
test: deps-test
	@BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) ./scripts/run-tests.sh

bench: deps-bench
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAULTIX_TESTS=OFF -DVAULTIX_BENCHMARKS=ON >/dev/null
	@cmake --build $(BENCH_DIR)
	@$(BENCH_DIR)/bench/vaultix_bench

install: build
	@cmake --install $(RELEASE_DIR)

clean:
	rm -rf $(BUILD_DIR)

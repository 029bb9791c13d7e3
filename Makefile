# The project's commands. `make run` and `make test` install what is missing first.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all setup build run test sanitize bench fuzz install clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program, without the tests and benchmarks, and without the
# sub-make's directory lines.
run: setup
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target dmt31k -- --no-print-directory
	./$(BUILD)/dmt31k $(ARGS)

# The program, its man page and the examples under $(DESTDIR)$(PREFIX).
install: setup
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target dmt31k dmt_man_page -- --no-print-directory
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: setup
	@cmake -S . -B build-sanitize -DDMT_SANITIZE=ON -DDMT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done
	@echo "== whole runs"; bench/whole_runs.sh $(BUILD)/dmt31k
	@echo "== twenty served benches"; bench/fleet.sh $(BUILD)/dmt31k 20 10
	@echo "== the front panel"; /usr/bin/python3 bench/web_panel.py $(BUILD)/dmt31k

FUZZ_SECONDS ?= 60
fuzz:
	@scripts/setup fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDMT_FUZZ=ON -DDMT_TESTS=OFF -DDMT_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz

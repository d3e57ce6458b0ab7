# Entry points. `make demo` runs the main job, `make test` the whole test suite.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup setup-demo build demo test test-sanitize fuzz-build fuzz-short fuzz bench bench-instructions clang-build format format-check clean

setup:
	@bash scripts/setup.sh

# Only what the demo needs (no clang, clang-format, wrk, Google Benchmark or lintian).
setup-demo:
	@bash scripts/setup.sh demo

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

# Configured again each time: a build folder first made by `make demo` then finds what
# `make setup` added (Google Benchmark).
build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo needs only the plug-in, the host library, corvane and corvane-sim.
DEMO_TARGETS = CorVane tavhost corvane corvane-sim
demo: setup-demo $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	$(BUILD_DIR)/tools/corvane demo

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
SAN_DIR ?= build-asan
test-sanitize: setup
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON
	cmake --build $(SAN_DIR) -j $(JOBS)
	cd $(SAN_DIR) && \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang, ASan, UBSan) in their own build; see README.md, "Fuzzing".
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
fuzz-build: setup
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCORVANE_FUZZ=ON -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_TOOLS=OFF -DCORVANE_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

fuzz-short: fuzz-build
	FUZZ_SEED=1 bash fuzz/run.sh $(FUZZ_DIR) 30 $(FUZZ_TARGETS)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	$(BUILD_DIR)/bench/corvane-bench

# Instruction counts per request and for a cold start, under callgrind (a few minutes).
bench-instructions: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target corvane-bench
	$(BUILD_DIR)/bench/corvane-bench --json --only instructions

# The whole tree built with clang, warnings as errors (nothing run). Unoptimised, which
# keeps CI's extra build short (about 1.5 minutes on 2 cores without a compiler cache).
CLANG_DIR ?= build-clang
clang-build: setup
	cmake -S . -B $(CLANG_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCORVANE_WERROR=ON
	cmake --build $(CLANG_DIR) -j $(JOBS)

# clang-format over every C++ file in git: `format` rewrites them, `format-check` fails
# on the first one that differs.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
format:
	clang-format -i $(FORMAT_FILES)

format-check:
	clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD_DIR)

# make demo  - install what is missing, build, record the example into a video
# make test  - install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build runner test asan demo bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@$(MAKE) --no-print-directory runner

runner:
	@npm run --silent build:ts

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The model and IPC tests (everything that parses outside input) under
# AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_BUILD ?= build-asan
asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DTAPELOOM_SANITIZE=ON -DTAPELOOM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target core_tests capture_tests test_tools
	@$(ASAN_BUILD)/tests/bin/core_tests --gtest_brief=1
	@$(ASAN_BUILD)/tests/bin/capture_tests --gtest_brief=1

# Every benchmark in bench/, one after another (the render benchmarks make
# their videos on first use and keep them under the build directory).
bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; "$$b" || exit 1; done

demo: build
	@bash scripts/demo.sh

clean:
	rm -rf $(BUILD) build-asan dist

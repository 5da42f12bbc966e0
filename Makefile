# make demo    - install what is missing, build the executable and the runner, record the example into a video
# make test    - install what is missing, build, run every test
# make install - build the executable and the runner and install them under PREFIX (default /usr/local)
# make fuzz    - build the libFuzzer targets with clang (make fuzz-run runs each for a minute)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# The installed tree mirrors a checkout (build/bin/tapeloom beside dist/runner/index.js, the
# runner's package.json and node_modules), because the executable looks for its runner three
# directories above itself; PREFIX/bin/tapeloom links to it.
APPDIR = $(PREFIX)/lib/tapeloom

.PHONY: all deps build app runner test asan fuzz fuzz-run demo bench install clean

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

# Only what `tapeloom record` needs: the executable and the runner, no tests or benchmarks.
app: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tapeloom
	@$(MAKE) --no-print-directory runner

# Tests start at once whatever the machine's load: the tests that record (a browser, an X
# capture and ffmpeg children each) queue for the few recorder slots that tests/CMakeLists.txt
# gives ctest, so only that many record at once.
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
# their videos on first use and keep them under the build directory), and
# what a mask made from a selector costs in a real page.
bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; "$$b" || exit 1; done
	@echo "== bench/mask_cost.mjs"; node --expose-gc bench/mask_cost.mjs

# libFuzzer targets for the IPC line decoder, the configuration reader and
# the metadata reader (AddressSanitizer and UndefinedBehaviorSanitizer), built
# with clang; `make fuzz-run` runs each for FUZZ_SECONDS from fuzz/corpus,
# keeping what it finds in $(FUZZ_BUILD)/corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = ipc_line config metadata
fuzz: deps
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTAPELOOM_FUZZ=ON -DTAPELOOM_BENCH=OFF \
	  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz-run: fuzz
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -print_final_stats=0 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t 2>$(FUZZ_BUILD)/$$t.log \
	    || { tail -n 40 $(FUZZ_BUILD)/$$t.log; exit 1; }; \
	done

demo: app
	@bash scripts/demo.sh

install: app
	install -d $(DESTDIR)$(APPDIR)/build/bin $(DESTDIR)$(APPDIR)/dist/runner $(DESTDIR)$(PREFIX)/bin
	install -m 755 $(BUILD)/bin/tapeloom $(DESTDIR)$(APPDIR)/build/bin/tapeloom
	install -m 644 dist/runner/index.js $(DESTDIR)$(APPDIR)/dist/runner/index.js
	install -m 644 package.json $(DESTDIR)$(APPDIR)/package.json
	rm -rf $(DESTDIR)$(APPDIR)/node_modules
	cp -RL node_modules $(DESTDIR)$(APPDIR)/node_modules
	ln -sfn ../lib/tapeloom/build/bin/tapeloom $(DESTDIR)$(PREFIX)/bin/tapeloom

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD) dist

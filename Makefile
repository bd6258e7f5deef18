# Two entry points: `make run` builds and starts the program, `make test` builds and runs every
# test. Both install what they need first (scripts/setup.sh).
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
# Seconds each fuzz harness runs: long under `make fuzz`, a smoke run under `make test`.
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 5
JOBS ?= $(shell nproc)
# Test entries side by side in each tree: most of an end-to-end file's time is spent waiting on
# the program, and each file has a private desktop of its own. `make test` runs the normal and
# the sanitizer tree's tests at the same time, so each tree gets a third of the cores.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n >= 6 ? n / 3 : 2 )))
# ctest, failing on a skipped entry when CI=true.
CTEST = tests/harness/ctest.sh
# How `cmake --build` runs in parallel: its own -j, or none under the jobserver of `make test`,
# which shares JOBS between the three trees.
BUILD_JOBS ?= -j $(JOBS)

.PHONY: setup build build-sanitize run test check check-sanitize bench format clean fuzz \
	fuzz-build fuzz-smoke test-builds test-runs run-check run-check-sanitize run-fuzz-smoke

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	+cmake --build $(BUILD) $(BUILD_JOBS)

build-sanitize: setup
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DVORNHUB_SANITIZE=ON -DVORNHUB_BENCH=OFF
	+cmake --build $(BUILD_ASAN) $(BUILD_JOBS)

run: build
	./scripts/run-desktop.sh $(BUILD)/vornhub

# The three trees are built at once, sharing JOBS (the interface, which the normal and the
# sanitizer tree both embed, is built once first), then the three test runs go side by side;
# each run's output is shown whole when it ends.
test: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target ui_dist
	$(MAKE) --no-print-directory -j $(JOBS) BUILD_JOBS= test-builds
	$(MAKE) --no-print-directory -j 3 --output-sync=target test-runs

test-builds: build build-sanitize fuzz-build

test-runs: run-check run-check-sanitize run-fuzz-smoke

check: build
	$(MAKE) --no-print-directory run-check

check-sanitize: build-sanitize
	$(MAKE) --no-print-directory run-check-sanitize

run-check:
	$(CTEST) --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure

run-check-sanitize:
	$(CTEST) --test-dir $(BUILD_ASAN) -j $(TEST_JOBS) --output-on-failure

fuzz-build: setup
	cmake -S fuzz -B $(BUILD_FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	+cmake --build $(BUILD_FUZZ) $(BUILD_JOBS)

fuzz: fuzz-build
	./fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	$(MAKE) --no-print-directory run-fuzz-smoke

run-fuzz-smoke:
	./fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SMOKE_SECONDS)

bench: build
	./bench/run.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.c' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) ui/dist

# The Debian package (build/vornhub_<version>_<arch>.deb) and a demo of every screen against
# servers on loopback.
.PHONY: package demo

package: build
	cd $(BUILD) && cpack -G DEB

demo: build
	./demo/run.sh $(BUILD)

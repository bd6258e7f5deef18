# Two entry points: `make run` builds and starts the program, `make test` builds and runs every
# test. Both install what they need first (scripts/setup.sh).
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
# Seconds each fuzz harness runs: long under `make fuzz`, a smoke run under `make test`.
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 5
JOBS ?= $(shell nproc)
# Tests run side by side: most of an end-to-end file's time is spent waiting on the program, and
# each file has a private desktop of its own.
TEST_JOBS ?= 3

.PHONY: setup build run test check check-sanitize bench format clean fuzz fuzz-build fuzz-smoke

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-desktop.sh $(BUILD)/vornhub

test: check check-sanitize fuzz-smoke

check: build
	ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure

check-sanitize: setup
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DVORNHUB_SANITIZE=ON -DVORNHUB_BENCH=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) -j $(TEST_JOBS) --output-on-failure

fuzz-build: setup
	cmake -S fuzz -B $(BUILD_FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

fuzz: fuzz-build
	./fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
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

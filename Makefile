# Two entry points: `make run` builds and starts the program, `make test` builds and runs every
# test. Both install what they need first (scripts/setup.sh).
BUILD ?= build
BUILD_ASAN ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: setup build run test check check-sanitize bench format clean

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-desktop.sh $(BUILD)/vornhub

test: check check-sanitize

check: build
	ctest --test-dir $(BUILD) --output-on-failure

check-sanitize: setup
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DVORNHUB_SANITIZE=ON -DVORNHUB_BENCH=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) --output-on-failure

bench: build
	./bench/run.sh $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.c' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) ui/dist

# The Debian package (build/vornhub_<version>_<arch>.deb) and a demo of every screen against
# servers on loopback.
.PHONY: package demo

package: build
	cd $(BUILD) && cpack -G DEB

demo: build
	./demo/run.sh $(BUILD)

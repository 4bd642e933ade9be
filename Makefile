# The two set-up commands: `make demo` builds and starts four callers on a
# sandbox BBS; `make test` builds and runs every test. The real build is
# CMake's; this file only names the steps.
BUILD ?= build
JOBS ?= $(shell nproc)
TEST_PACKAGES = cmake ninja-build g++ libgtest-dev libvterm-dev libtelnet-dev pkg-config telnet tmux

PACKAGE_PACKAGES = dpkg-dev file

.PHONY: all build test demo demo-stop deps clean package bench

all: build

deps:
	@scripts/need-packages $(TEST_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The multi-node demo runs in tmux: four telnet callers and the host.
DEMO_PACKAGES = tmux telnet

demo: build
	@scripts/need-packages $(DEMO_PACKAGES)
	scripts/demo $(BUILD)

demo-stop:
	-tmux kill-session -t kivrando-demo

# The Debian package, in $(BUILD): dpkg-shlibdeps (dpkg-dev) and file find
# the libraries that the binaries really need.
package: build
	@scripts/need-packages $(PACKAGE_PACKAGES)
	cmake --build $(BUILD) --target package

# The benchmark suite in a Release build of its own; writes BENCHMARKS.md.
BENCH_BUILD ?= build-bench
bench: deps
	@scripts/need-packages libbenchmark-dev
	scripts/bench $(BENCH_BUILD)

clean:
	rm -rf $(BUILD)

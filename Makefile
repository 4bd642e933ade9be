# The two set-up commands: `make demo` builds and starts four callers on a
# sandbox BBS; `make test` builds and runs every test. The real build is
# CMake's; this file only names the steps.
BUILD ?= build
JOBS ?= $(shell nproc)
# Everything the build and every test need on a bare Debian 12 besides git
# and make: the package test builds a package (dpkg-shlibdeps from
# dpkg-dev, which calls file) and formats the man pages (groff); the MRC
# bridge needs OpenSSL (libssl-dev), its tests the stand-in hub (python3)
# and a certificate made at test time (openssl).
TEST_PACKAGES = cmake ninja-build g++ libgtest-dev libvterm-dev libtelnet-dev pkg-config telnet tmux \
	file dpkg-dev groff-base libssl-dev openssl python3

# What `make package` needs: the build dependencies of the installed
# programs only (kivrando-host takes libtelnet through pkg-config,
# kivrando-mrcd OpenSSL), and dpkg-shlibdeps (dpkg-dev) and file, which
# find the libraries that the binaries really need.
PACKAGE_PACKAGES = cmake ninja-build g++ pkg-config libtelnet-dev libssl-dev dpkg-dev file

.PHONY: all build test demo demo-stop deps clean package bench san-build san-test fuzz fuzz-build soak

all: build

deps:
	@scripts/need-packages $(TEST_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build san-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory san-test

# The same unit and end-to-end tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build directory of their own. Every
# report of every process (the test programs and the doors they start) is
# logged under $(SAN_BUILD)/sanitizer; any report fails the run, also one
# from a door whose exit code no test looked at. The packaging tests and the
# benchmark harness (real doors, as in the end-to-end tests, and figures
# that mean nothing) are left to the plain build: a sanitizer build does
# not compile them.
SAN_BUILD ?= build-san
SAN_LOGS = $(CURDIR)/$(SAN_BUILD)/sanitizer
SAN_ENV = ASAN_OPTIONS=log_path=$(SAN_LOGS)/asan:detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=log_path=$(SAN_LOGS)/ubsan:print_stacktrace=1:halt_on_error=1

san-build: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DKIV_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)

san-test: san-build
	@rm -rf $(SAN_LOGS) && mkdir -p $(SAN_LOGS)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)
	@if [ -n "$$(ls -A $(SAN_LOGS))" ]; then \
		echo "sanitizer reports:"; cat $(SAN_LOGS)/*; exit 1; fi
	@echo "sanitizer build: no reports"

# The multi-node demo runs in tmux: four telnet callers and the host.
DEMO_PACKAGES = tmux telnet

# DEMO_HOST: further options of `kivrando-host serve`, for the demo as
# another kind of host (DEMO_HOST=--no-wwiv-files: one that keeps no WWIV
# files); DEMO_INIT: of `kivrando-host init`, when the sandbox is laid out.
DEMO_HOST ?=
DEMO_INIT ?=

demo: build
	@scripts/need-packages $(DEMO_PACKAGES)
	KIV_DEMO_HOST="$(DEMO_HOST)" KIV_DEMO_INIT="$(DEMO_INIT)" scripts/demo $(BUILD)

demo-stop:
	-tmux kill-session -t kivrando-demo

# The Debian package, in a build tree of its own that holds only the
# installed programs (cmake/package-build.cmake): no test, benchmark or
# demo tool is built, looked for or installed.
PACKAGE_BUILD ?= build-package
package:
	@scripts/need-packages $(PACKAGE_PACKAGES)
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -C cmake/package-build.cmake
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package

# The benchmark suite in a Release build of its own; writes BENCHMARKS.md.
BENCH_BUILD ?= build-bench
bench: deps
	@scripts/need-packages libbenchmark-dev
	scripts/bench $(BENCH_BUILD)

# The libFuzzer targets, built with clang, ASan and UBSan in a build
# directory of their own, each run for FUZZ_TIME seconds (all at once).
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60

fuzz-build: deps
	@scripts/need-packages clang
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
		-DKIV_FUZZ=ON -DKIV_SANITIZE=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TIME)

# The soak: 164 doors on one fixture BBS for SOAK_TIME seconds, then the
# checks (not part of make test).
SOAK_TIME ?= 120

soak: build
	@scripts/need-packages python3
	scripts/soak.py $(BUILD)/kivrando $(SOAK_TIME) $(CURDIR)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)

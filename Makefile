# The project's front door: `make demo` shows the service at work, `make test`
# builds everything and runs every test, plainly, under the sanitizers and as the
# README's own build commands (g++ Release and clang++) give it.
JOBS ?= $(shell nproc)
BUILD ?= build
# Developers' and CI's builds: warnings are errors and the tests must build.
DEVELOPER = -DMOLVEK_DEVELOPER=ON

.PHONY: all build test demo bench fuzz install package clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEVELOPER)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DMOLVEK_SANITIZE=ON $(DEVELOPER)
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)
	bash tests/readme_builds.sh $(BUILD)-readme $(JOBS)

# Builds only molvek, quietly (its log is shown only when the build fails), then the demo.
demo:
	@log=$$(mktemp "$${TMPDIR:-/tmp}/molvek-demo-build-XXXXXX"); \
	{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD); } >"$$log" 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target molvek >>"$$log" 2>&1; \
	status=$$?; [ $$status -eq 0 ] || cat "$$log"; rm -f "$$log"; exit $$status
	@bash examples/run-demo.sh $(BUILD)/molvek

# Figures, not a test: a Release build of its own, timed against dd, find and a
# bare readdir loop, then again pinned to two cores.
bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DMOLVEK_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	$(BUILD)-bench/molvek_bench $(BUILD)-bench/molvek $(BUILD)-bench/libmolvek_no_sync.so \
	  $(BUILD)-bench/molvek_listing_floor $(BUILD)/bench/results.json

# Each fuzz target for FUZZ_SECONDS under ASan and UBSan, in a clang++ build of its own.
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=OFF -DMOLVEK_FUZZ=ON $(DEVELOPER)
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	bash tests/fuzz/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# The programs (stripped), manual pages, systemd units and example BBS under PREFIX;
# DESTDIR is honoured. An existing build keeps the build type it was configured with;
# without one, a Release build is configured. Only what is installed is built.
PREFIX ?= /usr/local
install:
	[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target molvek molvek-check molvek_compressed_docs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package, from a Release build of its own.
package:
	cmake -S . -B $(BUILD)-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-package -j $(JOBS)
	cd $(BUILD)-package && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-readme $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-package

# The project's front door: `make demo` shows the service at work, `make test`
# builds everything and runs every test, plainly, under the sanitizers and as the
# README's own build commands (g++ Release and clang++) give it.
JOBS ?= $(shell nproc)
BUILD ?= build
# Developers' and CI's builds: warnings are errors and the tests must build.
DEVELOPER = -DMOLVEK_DEVELOPER=ON

.PHONY: all build test demo bench fuzz install uninstall package clean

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

# Removes what the last `make install` from $(BUILD) installed, as its install manifest
# lists it, under the same DESTDIR, and says what it removed.
uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# The Debian source and binary packages, built by dpkg-buildpackage (with the tests
# that need nothing but the build) from `git archive` of the last commit: the native
# tarball holds no build directory, and everything lands in $(BUILD)/package/.
DEB_VERSION = $(shell dpkg-parsechangelog -S Version)
package:
	rm -rf $(BUILD)/package
	mkdir -p $(BUILD)/package
	git archive --format=tar --prefix=molvek-$(DEB_VERSION)/ HEAD | tar -xf - -C $(BUILD)/package
	cd $(BUILD)/package/molvek-$(DEB_VERSION) && dpkg-buildpackage -us -uc -J$(JOBS)
	rm -rf $(BUILD)/package/molvek-$(DEB_VERSION)
	@ls -1 $(BUILD)/package

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-readme $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-package

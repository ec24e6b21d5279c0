# The project's front door: `make demo` shows the service at work, `make test`
# builds everything and runs every test, plainly, under the sanitizers and as the
# README's own build commands (g++ Release and clang++) give it. The builds are the
# presets of CMakePresets.json, each configured into a directory named after BUILD
# (build, build-sanitize, ...; `make test BUILD=build-x` uses build-x, build-x-sanitize).
JOBS ?= $(shell nproc)
BUILD ?= build
# The test presets' options: a test preset always runs in its configure preset's
# directory, so here ctest is told them for the directory BUILD names.
CTEST = ctest --output-on-failure --no-tests=error

.PHONY: all build test demo bench fuzz install uninstall package clean

all: build

build:
	cmake --preset developer -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# Every tool the suite needs is looked for first, and all that are missing are named.
test:
	bash tests/needed_tools.sh
	@$(MAKE) --no-print-directory build
	$(CTEST) --test-dir $(BUILD) -j $(JOBS)
	cmake --preset sanitize -B $(BUILD)-sanitize
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	$(CTEST) --test-dir $(BUILD)-sanitize -j $(JOBS)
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
	cmake --preset release -B $(BUILD)-bench -DBUILD_TESTING=OFF -DMOLVEK_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	$(BUILD)-bench/molvek_bench $(BUILD)-bench/molvek $(BUILD)-bench/libmolvek_no_sync.so \
	  $(BUILD)-bench/molvek_listing_floor $(BUILD)/bench/results.json

# Each fuzz target for FUZZ_SECONDS under ASan and UBSan, in a clang++ build of its own,
# one after the other (each runs on one core for its whole time).
FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz -B $(BUILD)-fuzz -DMOLVEK_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	$(CTEST) --test-dir $(BUILD)-fuzz --verbose

# The programs (stripped), manual pages, systemd units and example BBS under PREFIX;
# DESTDIR is honoured. An existing build keeps the build type it was configured with;
# without one, a Release build is configured. Only what is installed is built.
PREFIX ?= /usr/local
install:
	[ -f $(BUILD)/CMakeCache.txt ] || cmake --preset release -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target molvek molvek-check molvek-netmail molvek_compressed_docs \
	  molvek_dos_programs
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
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-readme $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-package \
	  $(BUILD)-release $(BUILD)-clang

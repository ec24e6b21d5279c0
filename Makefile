# The project's front door: `make demo` shows the service at work, `make test`
# builds everything and runs every test, plainly and under the sanitizers.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: all build test demo bench fuzz install package clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DMOLVEK_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

demo: build
	@bash examples/run-demo.sh $(BUILD)/molvek

# Figures, not a test: a Release build of its own, timed against dd and find.
bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DMOLVEK_TESTS=OFF -DMOLVEK_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	$(BUILD)-bench/molvek_bench $(BUILD)-bench/molvek $(BUILD)-bench/libmolvek_no_sync.so $(BUILD)/bench/results.json

# Each fuzz target for FUZZ_SECONDS under ASan and UBSan, in a clang++ build of its own.
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVEK_TESTS=OFF -DMOLVEK_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	bash tests/fuzz/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

# The programs, manual pages and example BBS under PREFIX; DESTDIR is honoured.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from a Release build of its own.
package:
	cmake -S . -B $(BUILD)-package -DCMAKE_BUILD_TYPE=Release -DMOLVEK_TESTS=OFF
	cmake --build $(BUILD)-package -j $(JOBS)
	cd $(BUILD)-package && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-package

# The project's front door: `make demo` shows the service at work, `make test`
# builds everything and runs every test, plainly and under the sanitizers.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: all build test demo clean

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

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize

# The two commands of the README, plus benchmarks. Each installs what it needs first.
BUILD       ?= build
TEST_BUILD  ?= build-test
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc)

.PHONY: run test bench deps build build-test build-bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRINE_BUILD_TESTS=OFF
	@find $(BUILD) -path '*_autogen/timestamp' -delete
	cmake --build $(BUILD) -j $(JOBS) --target tavrine

run: build
	./$(BUILD)/tavrine

build-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRINE_SANITIZE=ON \
	  -DTAVRINE_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
	@# AUTOMOC misses Q_OBJECT headers that a re-glob adds to an existing build; make it rescan.
	@find $(TEST_BUILD) -path '*_autogen/timestamp' -delete
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: build-test
	bash scripts/run-tests.sh $(TEST_BUILD)

build-bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRINE_BUILD_TESTS=OFF \
	  -DTAVRINE_BUILD_BENCH=ON
	@find $(BENCH_BUILD) -path '*_autogen/timestamp' -delete
	cmake --build $(BENCH_BUILD) -j $(JOBS)

bench: build-bench
	bash scripts/run-bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD)

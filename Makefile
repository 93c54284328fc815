# The two commands of the README, plus benchmarks and fuzzing. Each installs what it needs first.
BUILD       ?= build
TEST_BUILD  ?= build-test
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)

.PHONY: run test bench fuzz deps build build-test build-bench build-fuzz clean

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
	  -DTAVRINE_WERROR=ON -DTAVRINE_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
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

# libFuzzer needs clang; the test build replays the kept inputs with g++ instead.
build-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DTAVRINE_SANITIZE=ON -DTAVRINE_FUZZ=ON \
	  -DTAVRINE_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
	@find $(FUZZ_BUILD) -path '*_autogen/timestamp' -delete
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses

fuzz: build-fuzz
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)

# make test  - install dependencies, build and test a Release tree (g++) and a
#              sanitizer tree (clang, ASan+UBSan, with the fuzz targets), then
#              run every fuzz target briefly on its seed corpus
# make bench - build the Release tree and run the benchmarks
# make fuzz  - run every fuzz target for longer
# make run   - start the product
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ_SECONDS ?= 5
LONG_FUZZ_SECONDS ?= 120

.PHONY: deps release asan test test-release test-asan smoke-fuzz bench fuzz run format clean

deps:
	bash scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build $(RELEASE) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DMORVA_SANITIZE=ON -DMORVA_FUZZ=ON -DMORVA_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)

test-release: release
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

smoke-fuzz: asan
	bash scripts/run-fuzzers $(ASAN)/bin $(FUZZ_SECONDS) 1

test: test-release test-asan smoke-fuzz

bench: release
	bash scripts/run-benchmarks $(RELEASE)/bin

fuzz: asan
	bash scripts/run-fuzzers $(ASAN)/bin $(LONG_FUZZ_SECONDS)

run:
	@echo "Nothing runnable exists yet: the engine does not serve its API and the desktop shell is not built." >&2
	@exit 1

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build

# make test  - install dependencies, check formatting, generated tables and the
#              engine's package graph and house rules, build and test a
#              Release tree (g++), the interface's unit and browser tests
#              against it (test-app) and a sanitizer tree (clang, ASan+UBSan,
#              with the fuzz targets), then run every fuzz target for a fixed
#              number of inputs on its seed corpus. Steps that do not need
#              each other run side by side (see `test` below); each step's
#              output is shown whole when it ends, and a failed step fails the
#              run once every step has ended.
# make bench - build the Release tree with the benchmarks and run them
# make fuzz  - run every fuzz target for longer, with random seeds
# make run   - build the interface and start the desktop program pavilune
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
# Smoke fuzzing: a fixed number of inputs from a fixed seed, so the run is
# repeatable and its length does not depend on the machine's load.
FUZZ_RUNS ?= 2000
LONG_FUZZ_SECONDS ?= 120
# The sanitizer tree needs line numbers in reports, not full debug info, and
# -O1 keeps its stacks readable; both compile much faster than -O2 -g.
SANITIZE_FLAGS := -O1 -gline-tables-only -DNDEBUG
# ccache hashes paths below the checkout as relative ones, so a fresh clone in
# another folder reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Each step of the suite says when it starts and ends.
STAMP = @echo "[$$(date +%T)] $@"

.PHONY: deps release-base release release-bench asan-base asan test test-release test-asan \
  test-alone smoke-fuzz check-format check-generated check-includes bench fuzz run format clean \
  app test-app

deps:
	bash scripts/install-deps

# The benchmarks build in the same tree as the tests: switching MORVA_BENCH
# only adds or drops the bench programs, every object file stays valid.
# Each tree builds in two steps: first everything but the desktop program,
# which embeds the built interface (`without_interface`), then the rest.
release-base: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMORVA_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target without_interface

release: release-base
	cmake --build $(RELEASE) -j $(JOBS)

release-bench: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMORVA_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

asan-base: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(SANITIZE_FLAGS)" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SANITIZE_FLAGS)" \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DMORVA_SANITIZE=ON -DMORVA_FUZZ=ON -DMORVA_BENCH=OFF
	$(FILLER) cmake --build $(ASAN) -j $(JOBS) --target without_interface

asan: asan-base
	$(FILLER) cmake --build $(ASAN) -j $(JOBS)

# The entries labelled `alone` run with nothing beside them: after the others
# here, and in `make test` once every other step has ended (test-alone).
SANITIZER_RUN := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp
ALONE_HERE := $(if $(TEST_LANES),-LE alone,)

test-release: release
	$(STAMP) start
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS) $(ALONE_HERE)
	$(STAMP) done

test-asan: asan
	$(STAMP) start
	cd $(ASAN) && $(SANITIZER_RUN) $(FILLER) ctest --output-on-failure -j $(JOBS) $(ALONE_HERE)
	$(STAMP) done

test-alone: release asan
	$(STAMP) start
	cd $(RELEASE) && ctest --output-on-failure -L alone
	cd $(ASAN) && $(SANITIZER_RUN) ctest --output-on-failure -L alone
	$(STAMP) done

smoke-fuzz: asan
	$(STAMP) start
	$(FILLER) bash scripts/run-fuzzers --runs $(FUZZ_RUNS) --seed 1 --jobs $(JOBS) $(ASAN)/bin
	$(STAMP) done

check-format: deps
	$(FILLER) bash scripts/check-format

check-generated: deps
	$(FILLER) bash scripts/check-generated

check-includes:
	$(FILLER) python3 scripts/check-includes

# The interface: built into app/dist (where morva-dev finds it) and the test
# bench into app/dist-bench, its unit tests (with the route contract against
# the engine's route table, which the Release build writes), then its browser
# tests against the Release tree's morva-dev.
app: deps
	$(STAMP) start
	cd app && npm run build
	$(STAMP) done

test-app: app release
	$(STAMP) start
	cd app && npm run check
	cd app && MORVA_ROUTES=$(CURDIR)/$(RELEASE)/api-routes.json npm test
	cd app && MORVA_DEV=$(CURDIR)/$(RELEASE)/bin/morva-dev npm run e2e
	$(STAMP) done

# The whole suite. The Release tree and the sanitizer tree build side by side,
# beside the interface; only their desktop programs wait for it, so that
# neither embeds a half-written app/dist. The Release tree's tests and the
# interface's checks, unit tests and browser tests against it then run beside
# the sanitizer tree's tests and the smoke fuzzing. The sanitizer tree's work
# and the source checks run at a lower priority (FILLER): they take the cores
# the Release tree's steps leave idle (its links, its last long tests, the
# browser tests' waits) and give them back when those need them, so that the
# browser tests never run on a machine loaded several times over. The few
# tests that must run alone come last (test-alone). --keep-going lets every
# step end, so one run shows every failure, and the run still fails when any
# step failed.
TEST_STEPS := check-format check-generated check-includes test-release test-app test-asan \
  smoke-fuzz
test:
	$(MAKE) --no-print-directory --keep-going --output-sync=target -j $(words $(TEST_STEPS)) \
	  TEST_LANES=1 $(TEST_STEPS) test-alone

ifdef TEST_LANES
FILLER := nice -n 10
release asan: | app
test-alone: | $(TEST_STEPS)
endif

bench: release-bench
	bash scripts/run-benchmarks $(RELEASE)/bin

fuzz: asan
	bash scripts/run-fuzzers --seconds $(LONG_FUZZ_SECONDS) --jobs $(JOBS) $(ASAN)/bin

# The desktop program: the interface is built first when npm is there (the
# program embeds app/dist; without it a small built-in page stands in).
# `$(RELEASE)/bin/morva-dev` remains the browser-only way to run the product.
run: deps
	if command -v npm >/dev/null; then cd app && npm run build; fi
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMORVA_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target pavilune
	$(RELEASE)/bin/pavilune

format:
	git ls-files '*.cpp' '*.hpp' ':!:*_generated.*' | xargs clang-format -i

clean:
	rm -rf build

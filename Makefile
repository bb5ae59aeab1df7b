# Quick start: `make run` and `make test`. Both install what they need first (see tools/install-packages).
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PROGRAM    := $(BUILD)/bin/userlogin

PREFIX     ?= /usr/local

.PHONY: all deps build program run test format-check test-sanitize package package-check install fuzz bench demo-db clean

all: build

deps:
	@tools/install-packages build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only what running needs, and the operator's tool the README walks through; the tests build with `make test`.
program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target userlogin make-demo-database userlogin-users

# The demo database is made only when none is there; an existing test.mdb is never touched.
demo-db: program
	@$(BUILD)/bin/make-demo-database $(BUILD)/bin/test.mdb

run: demo-db
	$(PROGRAM)

test: format-check build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) package-check
	$(MAKE) test-sanitize

# Every tracked C++ file as clang-format leaves it; `// clang-format off` keeps a table's layout.
format-check: deps
	@tools/check-format

# The Debian package, in $(BUILD)/; package-check checks its files and Depends (see packaging/).
package: build
	cd $(BUILD) && cpack -G DEB

package-check: package
	@packaging/check-deb $(BUILD)

# The programs are linked again with their installed run path (preinstall), then laid out under PREFIX;
# nothing is written outside it, and the last line says where the user database goes.
install: build
	cmake --build $(BUILD) --target preinstall
	cmake --install $(BUILD) --prefix $(PREFIX)

# The data layer and its corruption runs again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DUSERLOGIN_SANITIZE=ON -DUSERLOGIN_WITH_GUI=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each libFuzzer harness of fuzz/ for FUZZ_SECONDS seconds, built with clang; the inputs it finds stay in
# $(FUZZ_BUILD)/fuzz-corpus/.
fuzz:
	@tools/install-packages fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DUSERLOGIN_FUZZ=ON -DUSERLOGIN_WITH_GUI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@fuzz/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@tools/install-packages bench
	@tools/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)

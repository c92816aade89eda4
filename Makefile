# Set-up and everyday commands. `make test` and `make demo` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
# Warnings are errors where CI is set in the environment (.ci/run sets it), or with WERROR=ON.
WERROR ?= $(if $(CI),ON,OFF)
# Each setting builds in a folder of its own (build, or build-werror with warnings as errors),
# so that a run with the other setting never rebuilds this one's objects.
WERROR_FOLDER := $(if $(filter ON on 1 TRUE true YES yes,$(WERROR)),-werror,)
BUILD ?= build$(WERROR_FOLDER)
ASAN_BUILD ?= build-asan$(WERROR_FOLDER)

.PHONY: deps configure build test test-asan demo bench clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERLO_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test with the desktop program's window headless (offscreen, never on the user's own
# display), then its OpenGL tests on a virtual display. Each pass ends with one line per reason
# its tests were skipped for; its log is kept in $(BUILD)/Testing/Temporary under a name of its
# own that later ctest runs leave (LastTest-headless.log, then LastTest-gl.log).
test: build
	bash tests/oracle/install.sh
	bash tests/run_headless_tests.sh $(BUILD) $(JOBS)
	bash tests/gui/run_gl_tests.sh $(BUILD) $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERLO_SANITIZE=ON -DFERLO_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	bash tests/run_headless_tests.sh $(ASAN_BUILD) $(JOBS)

# The demo runs only the program and the sample-cloud generator: those two are built, not the
# tests and the desktop program (make test builds everything).
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target ferlo ferlo_fixture
	bash scripts/demo.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(sort $(BUILD) $(ASAN_BUILD) build build-werror build-asan build-asan-werror)

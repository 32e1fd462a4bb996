# The front door. CMake does the work; see README.md.

PRESET ?= release
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)
SOURCES = $(shell find include src platform tests bench examples -name '*.h' -o -name '*.c' -o -name '*.cpp')
BENCHMARKS = $(or $(AREA),$(filter-out support,$(patsubst bench/%/,%,$(wildcard bench/*/))))

.PHONY: build example test bench format format-check packages configure clean

build: configure
	cmake --build $(BUILD) -j $(JOBS) --target zul_thread

# A dense solve, a sparse direct solve and a breadth-first search, with their residuals and times.
example: configure
	cmake --build $(BUILD) -j $(JOBS) --target example_tour
	$(BUILD)/bin/example_tour

# PRESET=asan or PRESET=tsan runs the same tests under a sanitizer.
test: configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error $(if $(AREA),-R '^$(AREA)\.')

# AREA=blas runs one area; ARGS=--tiny only checks that the benchmarks work.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(addprefix bench_,$(BENCHMARKS))
	@for area in $(BENCHMARKS); do echo "== $$area"; $(BUILD)/bin/bench_$$area $(ARGS) || exit 1; done

format: packages
	@clang-format -i $(SOURCES)

format-check: packages
	@clang-format --dry-run --Werror $(SOURCES)

packages:
	@cmake/install-packages.sh packages.txt

configure: packages
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET)

clean:
	rm -rf build

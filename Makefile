# ./run and ./test install what is missing (make included) and call `make run` and `make test`.
# Everything else is a helper of those.
.PHONY: deps test unit fuzz bench run build release clean tidy

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build: deps
	@scripts/build dev $(JOBS)

release: deps
	@scripts/build release $(JOBS)

fuzz: deps
	@scripts/run-fuzz

unit: build
	@ctest --preset dev

# The fuzz run comes first so that the test summary is the last thing printed.
test: deps fuzz unit

# The checks of .clang-tidy over the core's sources, with the dev build's compile commands.
tidy: build
	@run-clang-tidy -quiet -j $(JOBS) -p build/dev '$(CURDIR)/korvi-core/src/.*\.cpp$$'

bench: release
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

run: release
	@scripts/run-app

clean:
	rm -rf build

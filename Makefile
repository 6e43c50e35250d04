# The two commands of the README: `make run` and `make test`.
# ARGS passes options to bmdinfo: make run ARGS='--headless --keys "\r\r"'
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps build build-sanitize bench format

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

build-sanitize: deps
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

run: build
	build/bmdinfo $(ARGS)

test: build build-sanitize
	ctest --preset release -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

bench: build
	build/bench/bmdinfo_bench

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

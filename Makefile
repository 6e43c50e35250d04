# The two commands of the README: `make run` and `make test`.
# ARGS passes options to bmdinfo: make run ARGS='--headless --keys "\r\r"'
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps build build-sanitize build-fuzz fuzz bench format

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

build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

test: build build-sanitize build-fuzz
	ctest --preset release -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)
	ctest --preset fuzz

# A longer run of each fuzz target, the key decoder's then the telnet
# protocol's: make fuzz FUZZ_SECONDS=600
FUZZ_SECONDS ?= 300
fuzz: build-fuzz
	mkdir -p build-fuzz/fuzz/found build-fuzz/fuzz/telnet_found
	build-fuzz/fuzz/key_decoder_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=512 \
	  build-fuzz/fuzz/found fuzz/corpus/key_decoder
	build-fuzz/fuzz/telnet_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -rss_limit_mb=4096 \
	  build-fuzz/fuzz/telnet_found fuzz/corpus/telnet

bench: build
	build/bench/bmdinfo_bench

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

# The two commands of the README: `make run` and `make test`.
# ARGS passes options to bmdinfo: make run ARGS='--headless --keys "\r\r"'
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test deps deps-run deps-test deps-package build build-tests build-sanitize build-fuzz \
  fuzz bench format package screens web-screenshot

# The Debian packages each needs (scripts/install-deps.sh): the program's
# build alone, the package's, and the tests' (which hold the other two).
deps-run:
	@scripts/install-deps.sh run
deps-package:
	@scripts/install-deps.sh package
deps-test deps:
	@scripts/install-deps.sh test

# The program alone, bmdinfo and its modules (the window's, the SSH
# server's), in build/. A build/ that make run configures first has no tests
# and benches (their packages may not be installed); make test adds them.
build: deps-run
	cmake --preset release $(if $(wildcard build/CMakeCache.txt),,-DBMD_TESTS=OFF -DBMD_BENCH=OFF) >/dev/null
	cmake --build --preset release -j $(JOBS) --target bmdinfo

run: build
	build/bmdinfo $(ARGS)

# Everything in build/: the program, its tests and benches.
build-tests: deps-test
	cmake --preset release -DBMD_TESTS=ON -DBMD_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS)

build-sanitize: deps-test
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

build-fuzz: deps-test
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# The release tests first, so that a failing one shows before the longer
# builds; then the fuzz targets' short runs, the package, and every test
# again under the sanitizers.
test: build-tests
	ctest --preset release -j $(JOBS)
	@$(MAKE) --no-print-directory build-fuzz
	ctest --preset fuzz
	@$(MAKE) --no-print-directory package
	scripts/check-package.sh build-package/bmdinfo_*.deb build-package
	@$(MAKE) --no-print-directory build-sanitize
	ctest --preset sanitize -j $(JOBS)

# A longer run of each fuzz target, the key decoder's, the telnet
# protocol's, then the SSH handshake's: make fuzz FUZZ_SECONDS=600. New
# inputs go to build-fuzz/fuzz/found, build-fuzz/fuzz/telnet_found and
# build-fuzz/fuzz/ssh_found, a crash to build-fuzz/fuzz/crash-*.
FUZZ_SECONDS ?= 300
fuzz: build-fuzz
	mkdir -p build-fuzz/fuzz/found build-fuzz/fuzz/telnet_found
	build-fuzz/fuzz/key_decoder_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=512 \
	  -artifact_prefix=build-fuzz/fuzz/ build-fuzz/fuzz/found fuzz/corpus/key_decoder
	build-fuzz/fuzz/telnet_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -rss_limit_mb=4096 \
	  -artifact_prefix=build-fuzz/fuzz/ build-fuzz/fuzz/telnet_found fuzz/corpus/telnet
	mkdir -p build-fuzz/fuzz/ssh_found
	build-fuzz/fuzz/ssh_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
	  -artifact_prefix=build-fuzz/fuzz/ build-fuzz/fuzz/ssh_found fuzz/corpus/ssh

# The README's pictures in doc/screens/, from the program as it is now.
screens: build
	scripts/make-screens.sh doc/screens build/bmdinfo

# The README's picture of the browser page, doc/web-page.png, in Debian's
# chromium; not in doc/screens, whose pictures are the program's own.
web-screenshot: build deps-test
	scripts/make-web-screenshot.sh doc/web-page.png build/bmdinfo

bench: deps-test
	cmake --preset release -DBMD_TESTS=ON -DBMD_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS) --target bmdinfo_bench startup_bench ssh_bench
	build/bench/bmdinfo_bench
	build/bench/startup_bench
	build/bench/ssh_bench

# The Debian package, build-package/bmdinfo_VERSION_ARCH.deb, checked by
# lintian. Its files carry the time of the newest changelog entry (or
# SOURCE_DATE_EPOCH's), so that the same commit gives the same bytes.
package: deps-package
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	rm -f build-package/*.deb
	SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(dpkg-parsechangelog -l packaging/changelog -STimestamp)} \
	  cpack --preset package
	lintian --fail-on error build-package/*.deb

# The same files as the Format test; works in an unpacked tarball too, and
# fails when clang-format fails on any of them.
format:
	find src tests bench tools assets fuzz -name '*.[ch]pp' -exec clang-format -i {} +

# ---------------------------------------------------------------------------
# The static page: the program in the browser page itself, for any static web
# server, with no server of ours. The wasm preset (Debian's emscripten, with
# the release build's tools) writes build-wasm/web-static/: index.html, the
# page's files and the program's .js and .wasm each named with a checksum of
# its bytes, and bmdinfo.html, all of it in one file that runs from disk.
#   make web-static [DIR=FOLDER]   (DIR: its files copied there too)
.PHONY: web-static
DIR ?=
web-static: build deps-package
	cmake --build --preset release -j $(JOBS) --target ttf_font_to_cpp web_assets make_icon
	cmake --preset wasm >/dev/null
	cmake --build --preset wasm -j $(JOBS)
	$(if $(DIR),mkdir -p '$(DIR)' && cp build-wasm/web-static/* '$(DIR)'/)
# The README's picture of it, doc/static-page.png: bmdinfo.html in chromium.
.PHONY: static-screenshot
static-screenshot: web-static
	scripts/make-static-screenshot.sh doc/static-page.png build-wasm/web-static
# The release ctest runs the page's tests on the static page and the module's
# own in node, so `make test` builds it first; the package ships the folder.
test: web-static
package: web-static

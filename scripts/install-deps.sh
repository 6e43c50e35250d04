#!/bin/sh
# Installs, through apt, the Debian packages bmdinfo needs to build and test
# that this machine does not have yet. Uses sudo when not run as root.
set -eu

# clang and its runtime libraries build the libFuzzer targets;
# libvterm is the terminal the terminal host's tests read their output with;
# the adapter's fonts are fonts-pc's, rasterised through FreeType at build time;
# giflib writes the export's animation and ansilove renders its .ANS files
# in the tests; dpkg-dev (dpkg-shlibdeps), file and lintian make and check
# the .deb; libtelnet speaks telnet with callers, and its client side drives
# the tests; Boost.Beast (libboost-dev) serves the browser page, whose tests
# draw it in Debian's chromium, headless.
packages="cmake ninja-build g++ make pkg-config libcli11-dev nlohmann-json3-dev
libgtest-dev libgmock-dev libbenchmark-dev clang-format fonts-pc libfreetype-dev
libsdl2-dev libpng-dev libx11-dev xvfb clang libclang-rt-14-dev libvterm-dev libgif-dev
ansilove dpkg-dev file lintian libtelnet-dev
libboost-dev chromium emscripten"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing

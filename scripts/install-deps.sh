#!/bin/sh
# Installs, through apt, the Debian packages that this machine does not have
# yet for what is to be done:
#
#   scripts/install-deps.sh run       build the program and run it (make run)
#   scripts/install-deps.sh package   and make the .deb and check it (make package)
#   scripts/install-deps.sh test      and every test, bench and fuzz target (make test)
#
# Uses sudo when not run as root; without sudo, run it as root with
# su -c 'scripts/install-deps.sh test'.
set -eu

# The program: CLI11 reads its command line, nlohmann's JSON writes the trace
# and the server's log; the adapter's fonts are fonts-pc's, rasterised through
# FreeType at build time; SDL2 is the window; libpng and giflib write the
# screenshots and the export; libtelnet speaks telnet with callers; Boost.Beast
# (libboost-dev) serves the browser page; libssh is the SSH callers' server.
run="cmake ninja-build g++ make pkg-config libcli11-dev nlohmann-json3-dev
fonts-pc libfreetype-dev libsdl2-dev libpng-dev libgif-dev libtelnet-dev libboost-dev
libssh-dev"

# The .deb: dpkg-shlibdeps (dpkg-dev) finds its dependencies, lintian and
# file check it; emscripten builds the static page it ships (the program in
# the page itself), which the tests also run in node and chromium.
package="dpkg-dev file lintian emscripten"

# The tests and benches: GoogleTest and Google Benchmark; clang and its
# runtime libraries build the libFuzzer targets; clang-format is the Format
# test; libvterm is the terminal the terminal host's tests read their output
# with; ansilove renders the export's .ANS files; the window's test runs on an
# Xvfb of its own and reads it through Xlib; the browser page's tests draw it
# in Debian's chromium, headless, which needs its setuid sandbox where a
# normal user has no user namespaces (containers, chroots); the SSH server's
# tests call it with OpenSSH's ssh (openssh-client) and PuTTY's plink
# (putty-tools), and script its refusals with paramiko (python3-paramiko).
# make test makes and checks the package too.
test="libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
libvterm-dev ansilove xvfb libx11-dev chromium chromium-sandbox
openssh-client putty-tools python3-paramiko $package"

case ${1:-test} in
  run) packages=$run ;;
  package) packages="$run $package" ;;
  test) packages="$run $test" ;;
  *)
    echo "usage: scripts/install-deps.sh [run|package|test] (default test)" >&2
    exit 2
    ;;
esac

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
purpose=${1:-test}
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: there is no sudo to install them with; as root (with its password):" >&2
    echo "  su -c 'scripts/install-deps.sh $purpose'" >&2
    exit 1
  fi
  sudo=sudo
fi
# apt-get as root, or through sudo; when sudo refuses, the way without it.
as_root() {
  $sudo "$@" && return 0
  if [ -n "$sudo" ]; then
    echo "install-deps: if this user may not use sudo, run as root (with its password):" >&2
    echo "  su -c 'scripts/install-deps.sh $purpose'" >&2
  fi
  exit 1
}
as_root apt-get update -qq
# shellcheck disable=SC2086
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing

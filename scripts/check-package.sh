#!/bin/sh
# Checks the Debian package `make package` made, without installing it: the
# package unpacked into a scratch root, its program run from there, and its
# files held against what `cmake --install` of the same build puts.
#
#   scripts/check-package.sh PACKAGE.deb BUILD_DIR
set -eu

deb=$1
build=$2
source=$(cd "$(dirname "$0")/.." && pwd)
# The time every file of the package carries, as make package gives it.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$source/packaging/changelog" -STimestamp)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
passed=0
failed=0

check() {
  name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
bmdinfo=$root/usr/bin/bmdinfo

# The files the package holds (not its folders), as paths under the root.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "/", $6); print $6 }' | sort >"$scratch/listed"
DESTDIR=$scratch/installed cmake --install "$build" >/dev/null
(cd "$scratch/installed" && find . ! -type d | sed 's,^\.,,' | sort) >"$scratch/installed.list"
sed 's,^[0-9a-f]*  ,/,' "$scratch/control/md5sums" | sort >"$scratch/summed"

same_files() {
  diff -u "$scratch/installed.list" "$scratch/listed"
}
summed_and_intact() {
  # Every regular file has its checksum listed, and each one holds.
  (cd "$root" && find . -type f | sed 's,^\.,,' | sort) | diff -u - "$scratch/summed" &&
    (cd "$root" && md5sum --quiet -c "$scratch/control/md5sums")
}
depends_found() {
  # dpkg-shlibdeps wrote the libraries the program links.
  dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>='
}
window_only_recommended() {
  # A server installs the program without SDL: only the window module needs it.
  ! dpkg-deb -f "$deb" Depends | grep -q libsdl2 &&
    dpkg-deb -f "$deb" Recommends | grep -q 'libsdl2'
}
window_module_found() {
  # Asked for a window with no display, the unpacked program loads the
  # module from beside it in the scratch root, and SDL then finds no display.
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER LD_DEBUG=files "$bmdinfo" --window \
    </dev/null >/dev/null 2>"$scratch/window.log" || true
  grep -q "file=$root/usr/lib/[^ ]*/bmdinfo-window.so" "$scratch/window.log" &&
    grep -q 'cannot open a window: no display' "$scratch/window.log"
}
version_runs() {
  out=$("$bmdinfo" --version) || return 1
  version=$(dpkg-deb -f "$deb" Version)
  case $out in
    *"bmdinfo $version"*) return 0 ;;
    *) echo "--version printed: $out"; return 1 ;;
  esac
}
headless_quit_runs() {
  # Through the title and the banner, 9 at the menu, then the credits.
  status=0
  "$bmdinfo" --headless --keys '\r\r\r\r9\r\r' --trace "$scratch/trace.jsonl" \
    >"$scratch/stdout" </dev/null || status=$?
  [ "$status" -eq 0 ] || { echo "the headless quit ended with status $status"; return 1; }
  tail -n 1 "$scratch/trace.jsonl" | grep -q '"event":"exit".*"status":0'
}
window_without_sdl_names_the_package() {
  # A copy of the unpacked program whose window module needs an SDL that no
  # system has (the library's name changed in place, same length): asked for a
  # window, it says which package brings SDL.
  cp -a "$root" "$scratch/no-sdl"
  module=$(find "$scratch/no-sdl/usr/lib" -name bmdinfo-window.so)
  perl -0777 -pi -e 's/libSDL2-2\.0\.so\.0/libSDL2-9.9.so.0/g' "$module"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/no-sdl/usr/bin/bmdinfo" --window </dev/null >/dev/null \
    2>"$scratch/no-sdl.log" || status=$?
  if [ "$status" -eq 2 ] && grep -q 'libSDL2-9.9.so.0' "$scratch/no-sdl.log" &&
    grep -q 'install the package libsdl2-2.0-0' "$scratch/no-sdl.log"; then
    return 0
  fi
  echo "status $status: $(cat "$scratch/no-sdl.log")"
  return 1
}
files_carry_the_epoch() {
  # Every file and folder carries the one time, not when it was built.
  expected=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  found=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC0 tar -t -v --full-time -f - |
    awk '{ print $4 " " $5 }' | sort -u)
  [ "$found" = "$expected" ] || { echo "times in the package: $found (not $expected)"; return 1; }
}
made_again_the_same() {
  # The same build packed again, another time: the same bytes.
  (cd "$build" && SOURCE_DATE_EPOCH=$epoch cpack --config CPackConfig.cmake \
    -B "$scratch/again" >/dev/null) &&
    cmp "$deb" "$scratch/again/$(basename "$deb")"
}
man_page_reads() {
  gzip -t "$root/usr/share/man/man1/bmdinfo.1.gz" &&
    gzip -dc "$root/usr/share/man/man1/bmdinfo.1.gz" | grep -q '^\.TH BMDINFO 1 '
}
state_folder_made() {
  # The SSH server's host key has its folder, root's alone, made on install
  # and taken on purge.
  grep -q 'install -d -m 0700 /var/lib/bmdinfo' "$scratch/control/postinst" &&
    grep -q 'rm -rf /var/lib/bmdinfo' "$scratch/control/postrm" &&
    [ -x "$scratch/control/postinst" ] && [ -x "$scratch/control/postrm" ]
}

check "the package holds every file cmake --install puts, and no other" same_files
check "md5sums covers every file and each sum holds" summed_and_intact
check "Depends lists the libraries dpkg-shlibdeps found" depends_found
check "the window's libraries are recommended, not required" window_only_recommended
check "the unpacked bmdinfo --version names the package's version" version_runs
check "the unpacked bmdinfo quits headless with status 0" headless_quit_runs
check "the unpacked bmdinfo loads its window module from its own root" window_module_found
check "the manual page is compressed and is bmdinfo(1)" man_page_reads
check "without SDL, bmdinfo --window names the package to install" window_without_sdl_names_the_package
check "every file in the package carries SOURCE_DATE_EPOCH's time" files_carry_the_epoch
check "the package packed again is the same bytes" made_again_the_same
check "installing makes the SSH server's state folder, purging removes it" state_folder_made

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

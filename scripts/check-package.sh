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
# A server started as root needs an account for its callers.
run_as=""
[ "$(id -u)" -ne 0 ] || run_as=nobody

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
# A copy of the unpacked program whose MODULE needs a LIBRARY (a pattern for
# perl) that no system has, MISSING (its name changed in place, the same
# length): run with the options after PACKAGE, it is refused and says which
# package brings the library.
#   module_without_library_names_the_package MODULE LIBRARY MISSING PACKAGE OPTION...
module_without_library_names_the_package() {
  module=$1 library=$2 missing=$3 package=$4
  shift 4
  copy=$scratch/without-$missing
  cp -a "$root" "$copy"
  perl -0777 -pi -e "s/$library/$missing/g" "$(find "$copy/usr/lib" -name "$module")"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$copy/usr/bin/bmdinfo" "$@" </dev/null >/dev/null \
    2>"$copy.log" || status=$?
  if [ "$status" -eq 2 ] && grep -q "$missing" "$copy.log" &&
    grep -q "install the package $package" "$copy.log"; then
    return 0
  fi
  echo "status $status: $(cat "$copy.log")"
  return 1
}
window_without_sdl_names_the_package() {
  module_without_library_names_the_package bmdinfo-window.so 'libSDL2-2\.0\.so\.0' \
    libSDL2-9.9.so.0 libsdl2-2.0-0 --window
}
ssh_without_libssh_names_the_package() {
  module_without_library_names_the_package bmdinfo-ssh.so 'libssh\.so\.4' libssh.so.9 libssh-4 \
    --ssh 127.0.0.1:0 --host-key "$scratch/no-key" ${run_as:+--user "$run_as"}
}
libssh_required() {
  # --ssh is a server's, and a server installs without the recommended
  # packages: libssh is among the Depends.
  dpkg-deb -f "$deb" Depends | grep -q 'libssh-4'
}
headless_maps_no_libssh() {
  # Only --ssh loads its module: the program itself needs neither libssh nor
  # the libraries libssh brings.
  env LD_DEBUG=files "$bmdinfo" --headless --keys '\r\r\r\r9\r\r' </dev/null >/dev/null \
    2>"$scratch/headless.log" || return 1
  grep -q 'file=libc\.so' "$scratch/headless.log" &&
    ! grep -E 'file=(libssh|libcrypto|libgssapi_krb5|libkrb5)' "$scratch/headless.log"
}
ssh_serves_from_the_package() {
  # The unpacked --ssh loads its module from its own root, listens, and
  # answers a key exchange (ssh-keyscan's) with the host key its log names;
  # SIGTERM then ends it with status 0. Every wait is bounded.
  log=$scratch/ssh-server.log
  LD_DEBUG=files timeout 30 "$bmdinfo" --ssh 127.0.0.1:0 --host-key "$scratch/ssh_host_key" \
    --log "$log" ${run_as:+--user "$run_as"} </dev/null >/dev/null 2>"$scratch/ssh-server.err" &
  server=$!
  tries=0
  until grep -q '"event":"listen"' "$log" 2>/dev/null || [ "$tries" -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  port=$(sed -n 's/.*"event":"listen","address":"127\.0\.0\.1:\([0-9]*\)".*/\1/p' "$log")
  print=$(sed -n 's/.*"host_key":"\([^"]*\)".*/\1/p' "$log")
  scanned=""
  [ -z "$port" ] || scanned=$(timeout 10 ssh-keyscan -T 5 -t ed25519 -p "$port" 127.0.0.1 2>/dev/null |
    ssh-keygen -lf - 2>/dev/null)
  kill -TERM "$server" 2>/dev/null || true
  status=0
  wait "$server" || status=$?
  if [ "$status" -eq 0 ] && [ -n "$print" ] &&
    grep -q "file=$root/usr/lib/[^ ]*/bmdinfo-ssh.so" "$scratch/ssh-server.err"; then
    case $scanned in
      *" $print "*) return 0 ;;
    esac
  fi
  echo "status $status, port ${port:-none}, host key ${print:-none}, scanned: ${scanned:-nothing}"
  grep -v '^ *[0-9]*:' "$scratch/ssh-server.err"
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
check "--ssh's libssh is required, not only recommended" libssh_required
check "the unpacked bmdinfo runs headless without mapping libssh" headless_maps_no_libssh
check "the unpacked bmdinfo --ssh loads its module and answers a key exchange" ssh_serves_from_the_package
check "without libssh, bmdinfo --ssh names the package to install" ssh_without_libssh_names_the_package
check "every file in the package carries SOURCE_DATE_EPOCH's time" files_carry_the_epoch
check "the package packed again is the same bytes" made_again_the_same
check "installing makes the SSH server's state folder, purging removes it" state_folder_made

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

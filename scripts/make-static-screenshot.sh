#!/bin/sh
# Writes the README's picture of the static page: bmdinfo.html of the static
# page (make web-static), the program in the page itself, opened from disk in
# Debian's chromium, headless, at 800 x 600 (the title page: a headless
# screenshot cannot type the Enter the title waits for).
#   scripts/make-static-screenshot.sh [OUT [WEB_STATIC]]
#   (default doc/static-page.png build-wasm/web-static)
set -eu

out=${1:-doc/static-page.png}
site=${2:-build-wasm/web-static}

fail() {
  echo "make-static-screenshot: $*" >&2
  exit 2
}

browser=
for name in chromium chromium-browser; do
  if command -v "$name" >/dev/null 2>&1; then
    browser=$name
    break
  fi
done
[ -n "$browser" ] || fail "no chromium on PATH (Debian: apt-get install chromium)"
[ -f "$site/bmdinfo.html" ] || fail "no static page at $site (build it first: make web-static)"
page=$(cd "$site" && pwd)/bmdinfo.html

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 2' INT TERM

# Chromium will not start as root inside its sandbox.
no_sandbox=
if [ "$(id -u)" -eq 0 ]; then
  no_sandbox=yes
fi

mkdir "$work/profile"
status=0
timeout 120 "$browser" --headless ${no_sandbox:+--no-sandbox} --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --window-size=800,600 --virtual-time-budget=6000 \
  --screenshot="$work/page.png" "file://$page" >"$work/browser.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "$browser ended with status $status: $(tail -n 5 "$work/browser.out")"
[ -s "$work/page.png" ] || fail "$browser wrote no picture"

mkdir -p "$(dirname "$out")"
cp "$work/page.png" "$out"
echo "make-static-screenshot: wrote $out"

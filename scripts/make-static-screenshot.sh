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

me=make-static-screenshot
# shellcheck source=scripts/page-screenshot.sh
. "$(dirname "$0")/page-screenshot.sh"

find_browser
[ -f "$site/bmdinfo.html" ] || fail "no static page at $site (build it first: make web-static)"
page=$(cd "$site" && pwd)/bmdinfo.html

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 2' INT TERM

take_screenshot "file://$page" 800 600
keep_screenshot "$out"

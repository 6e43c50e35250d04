# shellcheck shell=sh disable=SC2154  # me and work are the sourcing script's
# What the two scripts that take the README's pictures of the browser page
# share, sourced by both (make-web-screenshot.sh and make-static-screenshot.sh)
# once they have set `me` to their name: their failure, Debian's chromium
# found and started headless on a page to take its picture, and the picture
# kept. Each keeps its scratch folder in `work`.

fail() {
  echo "$me: $*" >&2
  exit 2
}

# Sets `browser` to chromium's command, or fails.
find_browser() {
  browser=
  for name in chromium chromium-browser; do
    if command -v "$name" >/dev/null 2>&1; then
      browser=$name
      break
    fi
  done
  [ -n "$browser" ] || fail "no chromium on PATH (Debian: apt-get install chromium)"
}

# The page at URL, WIDTH x HEIGHT, in $work/page.png, once chromium has
# given it six seconds of its virtual time; OPTIONs are more of chromium's.
#   take_screenshot URL WIDTH HEIGHT [OPTION...]
take_screenshot() {
  url=$1
  size=$2,$3
  shift 3
  # Chromium will not start as root inside its sandbox.
  no_sandbox=
  if [ "$(id -u)" -eq 0 ]; then
    no_sandbox=yes
  fi
  mkdir "$work/profile"
  status=0
  timeout 120 "$browser" --headless ${no_sandbox:+--no-sandbox} --disable-gpu "$@" --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --window-size="$size" --virtual-time-budget=6000 \
    --screenshot="$work/page.png" "$url" >"$work/browser.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$browser ended with status $status: $(tail -n 5 "$work/browser.out")"
  [ -s "$work/page.png" ] || fail "$browser wrote no picture"
}

# The picture taken, copied to OUT.
#   keep_screenshot OUT
keep_screenshot() {
  mkdir -p "$(dirname "$1")"
  cp "$work/page.png" "$1"
  echo "$me: wrote $1"
}

#!/bin/sh
# Writes the README's picture of the browser page: `bmdinfo --web` on a free
# loopback port, the page in Debian's chromium, headless, at 1000 x 700 (the
# title page: a headless screenshot cannot type the Enter the title waits
# for), then the server stopped.
#   scripts/make-web-screenshot.sh [OUT [BMDINFO]]   (default doc/web-page.png build/bmdinfo)
set -eu

out=${1:-doc/web-page.png}
bmdinfo=${2:-build/bmdinfo}

fail() {
  echo "make-web-screenshot: $*" >&2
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
[ -x "$bmdinfo" ] || fail "no program at $bmdinfo (build it first: make build)"

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# A server started as root needs a user to run as; so does chromium its
# sandbox's absence.
as_user=
no_sandbox=
if [ "$(id -u)" -eq 0 ]; then
  as_user=nobody
  no_sandbox=yes
fi

# Port 0: the system picks a free one, and the log's first line names it.
"$bmdinfo" --web 127.0.0.1:0 ${as_user:+--user "$as_user"} --log "$work/log.jsonl" </dev/null >"$work/server.out" 2>&1 &
server=$!
port=
tries=0
while [ -z "$port" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "the server did not start: $(cat "$work/server.out")"
  kill -0 "$server" 2>/dev/null || fail "the server ended at start: $(cat "$work/server.out")"
  sleep 0.1
  port=$(sed -n 's/.*"event":"listen","address":"127\.0\.0\.1:\([0-9]*\)".*/\1/p' \
    "$work/log.jsonl" 2>/dev/null | head -n 1)
done

mkdir "$work/profile"
status=0
timeout 120 "$browser" --headless ${no_sandbox:+--no-sandbox} --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --window-size=1000,700 --virtual-time-budget=6000 \
  --screenshot="$work/page.png" "http://127.0.0.1:$port/" >"$work/browser.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "$browser ended with status $status: $(tail -n 5 "$work/browser.out")"
[ -s "$work/page.png" ] || fail "$browser wrote no picture"
# The page reached the program: its session was a caller, not a refusal.
grep -q '"event":"caller"' "$work/log.jsonl" ||
  fail "the page opened no session: $(cat "$work/log.jsonl")"

kill "$server"
wait "$server" || fail "the server ended with status $? when stopped"
server=

mkdir -p "$(dirname "$out")"
cp "$work/page.png" "$out"
echo "make-web-screenshot: wrote $out"

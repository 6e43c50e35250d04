#!/bin/sh
# Writes the README's picture of the browser page: `bmdinfo --web` on a free
# loopback port, the page in Debian's chromium, headless, at 1000 x 700 (the
# title page: a headless screenshot cannot type the Enter the title waits
# for), then the server stopped.
#   scripts/make-web-screenshot.sh [OUT [BMDINFO]]   (default doc/web-page.png build/bmdinfo)
set -eu

out=${1:-doc/web-page.png}
bmdinfo=${2:-build/bmdinfo}

me=make-web-screenshot
# shellcheck source=scripts/page-screenshot.sh
. "$(dirname "$0")/page-screenshot.sh"

find_browser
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

# A server started as root needs a user to run as.
as_user=
if [ "$(id -u)" -eq 0 ]; then
  as_user=nobody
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

take_screenshot "http://127.0.0.1:$port/" 1000 700 --disable-quic
# The page reached the program: its session was a caller, not a refusal.
grep -q '"event":"caller"' "$work/log.jsonl" ||
  fail "the page opened no session: $(cat "$work/log.jsonl")"

kill "$server"
wait "$server" || fail "the server ended with status $? when stopped"
server=

keep_screenshot "$out"

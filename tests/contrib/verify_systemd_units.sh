#!/bin/sh
# systemd's own check of the shipped units, with ExecStart pointed at the
# bmdinfo just built (verify wants the program to exist). Any word from it
# (an unknown key, a bad value) fails the test.
set -eu
units=$1
bmdinfo=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$units/bmdinfo.socket" "$work/"
sed "s|^ExecStart=/usr/bin/bmdinfo|ExecStart=$bmdinfo|" "$units/bmdinfo@.service" \
  >"$work/bmdinfo@.service"
grep -q "^ExecStart=$bmdinfo --telnet" "$work/bmdinfo@.service"
sed "s|^ExecStart=/usr/bin/bmdinfo|ExecStart=$bmdinfo|" "$units/bmdinfo-ssh.service" \
  >"$work/bmdinfo-ssh.service"
grep -q "^ExecStart=$bmdinfo --ssh" "$work/bmdinfo-ssh.service"
out=$(systemd-analyze verify "$work/bmdinfo.socket" "$work/bmdinfo@.service" \
  "$work/bmdinfo-ssh.service" 2>&1) || {
  echo "$out"
  exit 1
}
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi

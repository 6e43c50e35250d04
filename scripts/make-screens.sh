#!/bin/sh
# Writes the README's pictures from the program's own: the headless host's
# screenshots of the title, the menu, an information page and the maker's
# screen, and the export's finale and animation of the demo.
#   scripts/make-screens.sh [FOLDER [BMDINFO]]   (default doc/screens build/bmdinfo)
set -eu

out=${1:-doc/screens}
bmdinfo=${2:-build/bmdinfo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The screen at the last key wait of a run whose keys end at the page.
page() {
  name=$1
  keys=$2
  status=0
  "$bmdinfo" --headless --keys "$keys" --screenshots "$work/$name" \
    >/dev/null 2>"$work/$name.err" || status=$?
  # 130: the keys ran out at the page, as they are meant to; the program's
  # word of it is no news here, and is shown only when the run went wrong.
  if [ "$status" -ne 130 ]; then
    cat "$work/$name.err" >&2
    echo "make-screens: the run for $name ended with status $status" >&2
    exit 2
  fi
  last=$(ls "$work/$name"/*-key_wait.png | tail -n 1)
  cp "$last" "$work/$name.png"
}

page 01-title ''
page 02-menu '\r\r\r\r'
page 03-file-areas '\r\r\r\r4\r\r'
page 04-maker '\r\r\r\r8\r\r'
"$bmdinfo" --export "$work/export"

mkdir -p "$out"
for name in 01-title 02-menu 03-file-areas 04-maker; do
  cp "$work/$name.png" "$out/$name.png"
done
cp "$work/export/demo-finale.png" "$out/05-demo-finale.png"
cp "$work/export/demo.gif" "$out/06-demo.gif"

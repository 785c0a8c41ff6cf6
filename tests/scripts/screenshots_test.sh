#!/usr/bin/env bash
# The README's pictures hold the whole window: scripts/screenshots.sh runs as
# it is (on its own virtual X server with openbox) into a scratch folder, and
# every picture must be the window's default size with the window's own
# content down to its bottom edge. A grab of the screen where the window
# manager's frame moved the window shows as a black band along the bottom:
# the window's top then lies above the picture, the settings page's first
# option cut off.
# usage: screenshots_test.sh <repository> <build folder>
set -uo pipefail
repo="$1"
build="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

GAVEX_BUILD_DIR="$build" bash "$repo/scripts/screenshots.sh" "$scratch/out" > "$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "scripts/screenshots.sh failed"; }

# The mean brightness (0-255) of `rows` rows of a picture from row `from`.
mean_of_rows() {
  ffmpeg -v error -i "$1" -vf "crop=iw:$3:0:$2" -f rawvideo -pix_fmt gray - |
    od -An -v -tu1 | awk '{for (i = 1; i <= NF; ++i) { s += $i; n++ }} END { print (n ? int(s / n) : -1) }'
}

for name in player source-browser settings export calendar; do
  picture="$scratch/out/$name.png"
  [[ -s "$picture" ]] || fail "$name.png was not written"
  size="$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$picture")"
  [[ "$size" == "1024x768" ]] || fail "$name.png is $size, not the window's 1024x768"
  bottom="$(mean_of_rows "$picture" 760 8)"
  (( bottom > 12 )) || fail "$name.png ends in a black band (mean brightness $bottom of its last rows)"
done

echo "screenshots: every picture holds the whole window"

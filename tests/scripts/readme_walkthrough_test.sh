#!/usr/bin/env bash
# Runs the README's command-line walk-through as a reader would: the bash blocks of its section
# "A first edit from the command line", in order, from a checkout whose scripts/run is the
# program of this build, with a data folder, home and temporary folder of their own. Then checks
# what the walk-through promises: an MP4 with picture and sound of the sample's length, and a PNG
# cover of the chosen size.
#
#   readme_walkthrough_test.sh README.md VANTORY_EXECUTABLE
set -euo pipefail
readme=$1
program=$2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/checkout/scripts" "$root/home" "$root/data" "$root/tmp"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$program" >"$root/checkout/scripts/run"
chmod 755 "$root/checkout/scripts/run"

# The fenced bash blocks between the section's heading and the next heading of its level.
walk=$(awk '
  /^## / { inside = ($0 == "## A first edit from the command line") }
  inside && /^```bash$/ { code = 1; next }
  inside && /^```$/ { code = 0; next }
  inside && code { print }
' "$readme")
if [[ -z $walk ]]; then
  echo "README.md has no bash blocks under \"## A first edit from the command line\"" >&2
  exit 1
fi
printf '%s\n' "$walk" >"$root/walk.sh"

cd "$root/checkout"
HOME="$root/home" VANTORY_HOME="$root/data" TMPDIR="$root/tmp" \
  bash -euo pipefail "$root/walk.sh" >"$root/output" 2>"$root/errors" || {
  echo "the walk-through failed:" >&2
  cat "$root/output" "$root/errors" >&2
  exit 1
}
cat "$root/output"

fail() {
  echo "$1" >&2
  exit 1
}
video=$(find "$root/tmp" -name talk-edited.mp4)
cover=$(find "$root/tmp" -name cover.png)
[[ -n $video ]] || fail "the walk-through made no talk-edited.mp4"
[[ -n $cover ]] || fail "the walk-through made no cover.png"
[[ $(tail -n 1 "$root/output") == done ]] || fail "the export did not end \"done\""

streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$video" | sort | tr '\n' ' ')
[[ $streams == "audio video " ]] || fail "the export holds streams: $streams"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
awk -v d="$duration" 'BEGIN { exit !(d > 9.5 && d < 10.5) }' ||
  fail "the export lasts $duration s instead of 10"
size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$cover")
[[ $size == 1280x720 ]] || fail "the cover is $size instead of 1280x720"
project=$(echo "$root/data/projects/"*/project.json)
jq -e '[.assets[] | select(.template == "lower-third")] | length == 1' "$project" >/dev/null ||
  fail "the project holds no lower-third graphic"
jq -e '.timeline.captions | length == 2' "$project" >/dev/null ||
  fail "the project does not hold the transcript's two captions"
echo "the walk-through ran as written"

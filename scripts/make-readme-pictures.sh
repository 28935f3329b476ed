#!/usr/bin/env bash
# Makes the README's pictures again: each sample photo through orvane-preview
# at both levels, as one JPEG in docs/images/ with balanced on the left and
# accurate on the right, the composed result above and the mask below (as
# orvane-preview applies it: its default threshold and feather).
#
#   bash scripts/make-readme-pictures.sh [BUILD_DIR]
#
# The build folder is the argument, else $BUILD_DIR, else build/ (as in
# scripts/demo.sh); it must hold orvane and orvane-preview already built.
# Needs ffmpeg and the DejaVu fonts (fonts-dejavu-core, which ffmpeg's
# fontconfig brings). Writes only docs/images/*.jpg and a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
out="$root/docs/images"

fail() {
  echo "make-readme-pictures: $*" >&2
  exit 1
}

orvane="$build/orvane/orvane"
preview="$build/tools/preview/orvane-preview"
for program in "$orvane" "$preview"; do
  [ -x "$program" ] || fail "$program is missing: build the targets orvane and orvane-preview in $build first"
done
command -v ffmpeg >/dev/null || fail "ffmpeg is missing: run scripts/setup.sh"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$font" ] || fail "$font is missing: install fonts-dejavu-core"

opencv=/usr/share/doc/opencv-doc/examples/data
skimage=/usr/lib/python3/dist-packages/skimage/data
for sample in "$opencv"/{messi5.jpg,basketball1.png,basketball2.png,fruits.jpg,vtest.avi} \
  "$skimage"/{astronaut.png,chelsea.png}; do
  [ -f "$sample" ] || fail "sample $sample is missing: run scripts/setup.sh"
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Pictures made from the samples: a frame of the street video with several
# people, and the left man of basketball1.png alone, head to feet.
ffmpeg -v error -nostdin -y -ss 15 -i "$opencv/vtest.avi" -frames:v 1 "$tmp/vtest-15s.png"
ffmpeg -v error -nostdin -y -i "$opencv/basketball1.png" -vf crop=300:480:0:0 "$tmp/standing.png"

# name | input | background options of orvane-preview
pictures=(
  "messi5-blur|$opencv/messi5.jpg|--blur"
  "basketball1-green|$opencv/basketball1.png|--color=green"
  "astronaut-fruits|$skimage/astronaut.png|--image=$opencv/fruits.jpg"
  "basketball2-blur|$opencv/basketball2.png|--blur"
  "standing-blue|$tmp/standing.png|--color=blue"
  "vtest-blur|$tmp/vtest-15s.png|--blur"
  "chelsea-no-person|$skimage/chelsea.png|--blur"
)

# Each panel fits in 640x480 and gets a 2-pixel white frame, so the grid is
# at most 1288 pixels wide.
panel='scale=w=640:h=480:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=iw+4:ih+4:2:2:white'
label() {
  echo "drawtext=fontfile=$font:text=$1:x=10:y=10:fontsize=24:fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=6"
}

mkdir -p "$out"
for entry in "${pictures[@]}"; do
  IFS='|' read -r name input background <<<"$entry"
  for level in balanced accurate; do
    accurate=()
    [ "$level" = accurate ] && accurate=(--accurate)
    "$preview" --orvane="$orvane" "${accurate[@]}" "$background" "$input" "$tmp/$level-result.png" \
      </dev/null || fail "orvane-preview failed on $input ($level, $background)"
    "$preview" --orvane="$orvane" "${accurate[@]}" --mask-only "$input" "$tmp/$level-mask.png" \
      </dev/null || fail "orvane-preview failed on $input ($level, --mask-only)"
  done
  ffmpeg -v error -nostdin -y \
    -i "$tmp/balanced-result.png" -i "$tmp/accurate-result.png" \
    -i "$tmp/balanced-mask.png" -i "$tmp/accurate-mask.png" \
    -filter_complex "[0]format=rgb24,$panel,$(label balanced)[a];[1]format=rgb24,$panel,$(label accurate)[b];
                     [2]format=rgb24,${panel}[c];[3]format=rgb24,${panel}[d];
                     [a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack,format=yuvj444p" \
    -frames:v 1 -q:v 4 "$out/$name.jpg"
  echo "make-readme-pictures: $out/$name.jpg"
done

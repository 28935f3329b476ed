#!/usr/bin/env bash
# Set-up and build, then sends the sample photos through orvane in the frame
# protocol and writes a mask and an overlay PNG for each into out/ (balanced)
# and out/accurate/ (with --accurate).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
photos=(
  /usr/share/doc/opencv-doc/examples/data/messi5.jpg
  /usr/share/doc/opencv-doc/examples/data/basketball1.png
  /usr/share/doc/opencv-doc/examples/data/basketball2.png
  /usr/share/doc/opencv-doc/examples/data/fruits.jpg
  /usr/lib/python3/dist-packages/skimage/data/astronaut.png
)
out="$root/out"
mkdir -p "$out/accurate"
"$build/demo/orvane_demo" "$build/orvane/orvane" "$out" "${photos[@]}"
"$build/demo/orvane_demo" "$build/orvane/orvane" "$out/accurate" --accurate "${photos[@]}"
echo "demo: masks and overlays in $out"

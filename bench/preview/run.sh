#!/usr/bin/env bash
# orvane-preview end to end: 300 frames of 1280x720 at 30 fps with a tone, to
# .mp4 with the composite output (balanced masks), against a plain ffmpeg
# transcode of the same clip to H.264 (x264 defaults, and the preview's own
# settings), the sound copied in all; run in turns, ROUNDS times, medians
# shown. Then the live path from a 30 fps synthetic source for SECONDS: its
# frame rate and drop rate.
#   bench/preview/run.sh PATH/TO/orvane-preview [ROUNDS] [SECONDS]
set -euo pipefail
preview="$(realpath "${1:?usage: run.sh PATH/TO/orvane-preview [ROUNDS] [SECONDS]}")"
rounds="${2:-3}"
seconds="${3:-20}"
work="$(mktemp -d /tmp/preview-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
clip="$work/clip.mp4"

echo "bench: making a 300-frame 1280x720 clip with sound in $work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$clip"

# wall NAME COMMAND...: appends the wall time of COMMAND to $work/NAME.
wall() {
  local name=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc >>"$work/$name"
}

for ((round = 1; round <= rounds; round++)); do
  wall ffmpeg_defaults ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -c:a copy "$work/plain.mp4"
  wall ffmpeg_veryfast ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset veryfast \
    -crf 20 -c:a copy "$work/plain-veryfast.mp4"
  wall preview "$preview" "$clip" "$work/preview.mp4"
  wall preview_side_by_side "$preview" --side-by-side "$clip" "$work/preview-sbs.mp4"
  echo "bench: round $round of $rounds done"
done

frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/preview.mp4")
audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 \
  "$work/preview.mp4")
echo "bench: the preview wrote $frames frames with $audio sound"

median() { sort -n "$work/$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
base=$(median ffmpeg_defaults)
printf '%-40s %8s %8s\n' "end to end, 300 frames 1280x720" "seconds" "ratio"
for name in ffmpeg_defaults ffmpeg_veryfast preview preview_side_by_side; do
  printf '%-40s %8.2f %8.2f\n' "$name" "$(median "$name")" "$(echo "$(median "$name") / $base" | bc -l)"
done

echo "bench: live from testsrc2 1280x720 at 30 fps for $seconds s"
"$preview" --live --input-format lavfi "testsrc2=size=1280x720:rate=30:duration=$seconds" \
  "$work/live.mkv" 2>&1 | tail -1
echo "bench: live from testsrc2 640x360 at 30 fps for $seconds s"
"$preview" --live --input-format lavfi "testsrc2=size=640x360:rate=30:duration=$seconds" \
  "$work/live-small.mkv" 2>&1 | tail -1

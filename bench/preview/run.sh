#!/usr/bin/env bash
# orvane-preview end to end, with the default balanced masks and a blurred
# background, and --stats to say where each frame's time went.
# Files: 300 frames of a synthetic 1280x720 clip at 30 fps with a tone, and
# 300 frames of opencv-doc's street scene (vtest.avi) at 1280x720 with a
# tone, to .mp4, against a plain ffmpeg transcode of the same clip to H.264
# (x264 defaults, and the preview's own settings), the sound copied in all;
# run in turns, ROUNDS times, medians shown.
# Live, each for SECONDS at 30 fps: the synthetic source at 1920x1080 and
# 1280x720, head and shoulders (skimage's astronaut) and two men, one of
# them whole (basketball1), at both sizes, with sensor noise, and the street clip at
# 1280x720: frame rate, drops, per-stage table and latency.
#   bench/preview/run.sh PATH/TO/orvane-preview [ROUNDS] [SECONDS]
# STATS= (empty) leaves --stats out, for a build that has no such option.
set -euo pipefail
preview="$(realpath "${1:?usage: run.sh PATH/TO/orvane-preview [ROUNDS] [SECONDS]}")"
rounds="${2:-3}"
seconds="${3:-20}"
stats="${STATS---stats}"
work="$(mktemp -d /tmp/preview-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
clip="$work/clip.mp4"

street="$work/street.mp4"
vtest=/usr/share/doc/opencv-doc/examples/data/vtest.avi
astronaut=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
basketball=/usr/share/doc/opencv-doc/examples/data/basketball1.png

echo "bench: making the 300-frame 1280x720 clips with sound in $work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$clip"
# vtest.avi runs at 10 frames/s: 300 frames and the tone take 30 s.
ffmpeg -nostdin -v error -i "$vtest" -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -vf scale=1280:720 -t 30 -c:v libx264 -pix_fmt yuv420p -c:a aac "$street"

# photo_clip PHOTO WxH OUT: SECONDS of the photo at WxH and 30 fps, with
# sensor noise that changes every frame.
photo_clip() {
  ffmpeg -nostdin -v error -y -loop 1 -framerate 30 -i "$1" -t "$seconds" \
    -vf "scale=$2,noise=alls=8:allf=t,format=yuv420p" -c:v libx264 -preset ultrafast -crf 16 "$3"
}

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
  for source in clip street; do
    input="$work/$source.mp4"
    wall "${source}_ffmpeg_defaults" ffmpeg -nostdin -v error -y -i "$input" -c:v libx264 \
      -c:a copy "$work/plain.mp4"
    wall "${source}_ffmpeg_veryfast" ffmpeg -nostdin -v error -y -i "$input" -c:v libx264 \
      -preset veryfast -crf 20 -c:a copy "$work/plain-veryfast.mp4"
    wall "${source}_preview" "$preview" "$input" "$work/preview.mp4"
    wall "${source}_preview_side_by_side" "$preview" --side-by-side "$input" \
      "$work/preview-sbs.mp4"
  done
  echo "bench: round $round of $rounds done"
done

frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/preview.mp4")
audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 \
  "$work/preview.mp4")
echo "bench: the preview wrote $frames frames with $audio sound"

median() { sort -n "$work/$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for source in clip street; do
  base=$(median "${source}_ffmpeg_defaults")
  printf '%-40s %8s %8s\n' "end to end, 300 frames 1280x720 ($source)" "seconds" "ratio"
  for name in ffmpeg_defaults ffmpeg_veryfast preview preview_side_by_side; do
    value=$(median "${source}_$name")
    printf '%-40s %8.2f %8.2f\n' "$name" "$value" "$(echo "$value / $base" | bc -l)"
  done
done
echo "bench: where the street clip's frames' time went"
"$preview" $stats "$street" "$work/preview.mp4" 2>&1 | tail -7

# live NAME ARGS...: the preview live for SECONDS, its last line and stats.
live() {
  local name=$1
  shift
  echo "bench: live, $name, for $seconds s"
  "$preview" --live $stats "$@" "$work/live.mkv" 2>&1 | tail -9
}
for size in 1920x1080 1280x720; do
  live "testsrc2 $size" --input-format lavfi "testsrc2=size=$size:rate=30:duration=$seconds"
  photo_clip "$astronaut" "$size" "$work/head.mp4"
  live "head and shoulders $size" "$work/head.mp4"
  photo_clip "$basketball" "$size" "$work/bodies.mp4"
  live "two men, one whole (basketball1) $size" "$work/bodies.mp4"
done
ffmpeg -nostdin -v error -stream_loop -1 -i "$vtest" -t "$seconds" -vf scale=1280:720,fps=30 \
  -c:v libx264 -preset ultrafast -crf 16 "$work/street-live.mp4"
live "the street clip 1280x720" "$work/street-live.mp4"

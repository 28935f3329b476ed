#!/usr/bin/env bash
# valgrind memcheck over both programs of the Release build in build/ (or
# $BUILD_DIR) on sample inputs: every run must end with its usual exit status,
# no memory error and no definitely or indirectly lost block.
#   orvane:  real photos in the frame protocol at both quality levels, with
#            size changes, ending at the end of input and at a rejected header.
#   quorral: movies written by ffmpeg, damaged fixtures, a missing file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
photos=/usr/share/doc/opencv-doc/examples/data
skimage=/usr/lib/python3/dist-packages/skimage/data
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

memcheck=(valgrind --tool=memcheck --quiet --error-exitcode=99
          --leak-check=full --show-leak-kinds=definite,indirect
          --errors-for-leak-kinds=definite,indirect)

failures=0
fail() {
  echo "valgrind: FAILED: $*" >&2
  failures=$((failures + 1))
}

# A 32-bit word, least significant byte first.
le32() {
  printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"
  printf "\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"
}

# A frame-protocol request with the photo as RGBA at its own size.
request() {
  local size
  size="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1")"
  le32 "${size%x*}"
  le32 "${size#*x}"
  ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgba -
}

# request_scaled FILE WIDTH HEIGHT [FILTER]: the same with the photo scaled,
# after the ffmpeg filter FILTER (a crop) if given.
request_scaled() {
  le32 "$2"
  le32 "$3"
  ffmpeg -nostdin -v error -i "$1" -vf "${4:+$4,}scale=$2:$3" -f rawvideo -pix_fmt rgba -
}

# Number of complete answers in an answer stream, or "bad" when the stream
# does not end at an answer's end or an answer is the empty one.
count_masks() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
at, answers, masks = 0, 0, 0
while at + 8 <= len(data):
    width, height = struct.unpack_from("<II", data, at)
    at += 8 + width * height
    answers += 1
    masks += 1 if width * height else 0
print(masks if at == len(data) and masks == answers else "bad")
EOF
}

# orvane_run NAME WANT_STATUS WANT_MASKS [ARG]: runs orvane under memcheck on
# $work/NAME.in.
orvane_run() {
  local name=$1 want_status=$2 want_masks=$3
  shift 3
  local status=0
  "${memcheck[@]}" "$build/orvane/orvane" "$@" <"$work/$name.in" >"$work/$name.out" \
    2>"$work/$name.err" || status=$?
  local masks
  masks="$(count_masks "$work/$name.out")"
  echo "valgrind: orvane $name: exit $status, $masks masks"
  if [ "$status" != "$want_status" ] || [ "$masks" != "$want_masks" ]; then
    cat "$work/$name.err" >&2
    fail "orvane $name: expected exit $want_status and $want_masks masks"
  fi
}

{
  request "$photos/messi5.jpg"
  request "$photos/messi5.jpg"
  request "$skimage/astronaut.png"
  request "$photos/fruits.jpg"
} >"$work/balanced.in"
orvane_run balanced 0 4

# Accurate: a sequence's first picture is searched for people in every
# detector view, which memcheck makes take minutes (ten at 640x480), so both
# sequences are pictures too small for the detector's tiles: a 16:9 cut of
# basketball1 at 320x180 (the whole picture and two squares; the man on the
# left is a whole body), then, after the size change, a 96x96 astronaut.
{
  request_scaled "$photos/basketball1.png" 320 180 crop=640:360:0:60
  request_scaled "$skimage/astronaut.png" 96 96
  le32 0
  le32 5
} >"$work/accurate.in"
orvane_run accurate 2 2 --accurate

# quorral ships linked statically, and memcheck can follow neither the start-up
# nor the heap of a static C library: it checks the same objects linked
# dynamically.
quorral="$work/quorral"
c++ -o "$quorral" "$build/quorral/CMakeFiles/quorral.dir/Sources/App/main.cc.o" \
  "$build/quorral/libquorral_lookup.a"

# quorral_run NAME WANT_LINE [FILE]: runs quorral under memcheck.
quorral_run() {
  local name=$1 want=$2
  shift 2
  local status=0 line
  line="$("${memcheck[@]}" "$quorral" "$@" 2>"$work/quorral.err")" || status=$?
  echo "valgrind: quorral $name: exit $status, printed $line"
  if [ "$status" != 0 ] || [ -s "$work/quorral.err" ] || [ "$line" != "$want" ]; then
    cat "$work/quorral.err" >&2
    fail "quorral $name: expected exit 0 and the line $want"
  fi
}

movie() {
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg4 "$@"
}
movie -timecode 01:00:00:00 "$work/hour.mov"
movie -timecode 00:00:10:00 "$work/ten_seconds.mp4"
movie -timecode 00:00:01:00 -movflags frag_keyframe+empty_moov "$work/fragmented.mp4"
quorral_run mov 90000 "$work/hour.mov"
quorral_run mp4 250 "$work/ten_seconds.mp4"
quorral_run fragmented_mp4 25 "$work/fragmented.mp4"
# Damaged fixtures: the line under memcheck is the one the shipped program prints.
corpus="$root/fuzz/quorral/corpus"
for fixture in tc64_900 trak_larger_than_moov stsz_count_past_box trun_billions_of_empty_samples \
               mdat_larger_than_file file_cut_inside_sample_table; do
  quorral_run "$fixture" "$("$build/quorral/quorral" "$corpus/$fixture")" "$corpus/$fixture"
done
quorral_run missing_file 0 "$work/no such file.mov"
quorral_run no_argument 0

if ((failures)); then
  echo "valgrind: $failures run(s) failed" >&2
  exit 1
fi
echo "valgrind: every run clean"

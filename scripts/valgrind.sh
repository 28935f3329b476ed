#!/usr/bin/env bash
# valgrind memcheck over both programs of the Release build in build/ (or
# $BUILD_DIR) on sample inputs: every run must end with its usual exit status,
# no memory error and no definitely or indirectly lost block.
#   orvane:  real photos in the frame protocol at both quality levels, ending
#            at the end of input and at a rejected header.
#   quorral: movies written by ffmpeg, damaged fixtures, a missing file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
photos=/usr/share/doc/opencv-doc/examples/data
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

# request_scaled FILE WIDTH HEIGHT [FILTER]: a frame-protocol request with the
# photo as RGBA scaled to WIDTH x HEIGHT, after the ffmpeg filter FILTER (a
# crop) if given.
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
# $work/NAME.in; fails (returns 1) when the exit status or the answers differ.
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
    echo "valgrind: FAILED: orvane $name: expected exit $want_status and $want_masks masks" >&2
    return 1
  fi
}

# The models' inputs have fixed sizes, so what memcheck's time goes on is the
# number of model runs, not the pictures' sizes: small pictures keep the
# detector to one view. The two runs take minutes each, and run side by side.
#   balanced: a person twice (followed on the second picture).
#   accurate: a 16:9 cut of basketball1 at 160x90 (the man on the left is a
#             whole body), then a rejected header.
{
  request_scaled "$photos/messi5.jpg" 192 120
  request_scaled "$photos/messi5.jpg" 192 120
} >"$work/balanced.in"
{
  request_scaled "$photos/basketball1.png" 160 90 crop=640:360:0:60
  le32 0
  le32 5
} >"$work/accurate.in"
orvane_run balanced 0 2 &
balanced_run=$!
orvane_run accurate 2 1 --accurate &
accurate_run=$!
wait "$balanced_run" || failures=$((failures + 1))
wait "$accurate_run" || failures=$((failures + 1))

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

#!/usr/bin/env bash
# Whole-process wall time of quorral beside /bin/true (the cost of starting
# any process), ffprobe and mediainfo, each asked for the start timecode, on a
# tiny movie, a one-minute 1280x720 movie and a 4 GiB sparse movie with its
# moov at the end; then quorral's peak RSS on each. Last, quorral beside
# /bin/true on the costly movies of the lookup tests (written by
# quorral_costly_movies), which ask for far more work than a lookup may do;
# a wrong line on any of them makes the run exit 1 after its report.
#   bench/quorral/run.sh PATH/TO/quorral PATH/TO/quorral_costly_movies [RUNS]
set -euo pipefail
usage="usage: run.sh PATH/TO/quorral PATH/TO/quorral_costly_movies [RUNS]"
quorral="$(realpath "${1:?$usage}")"
costly_movies="$(realpath "${2:?$usage}")"
runs="${3:-30}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/quorral-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "bench: making movies in $work"
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x64:rate=25:duration=0.04 -c:v mpeg4 \
  -timecode 01:00:00:00 "$work/tiny.mov"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 \
  -f lavfi -i sine=frequency=440:duration=60 -c:v libx264 -preset ultrafast -c:a aac \
  -timecode 10:00:00:00 "$work/minute.mov"
/usr/bin/python3 "$here/make_sparse_movie.py" "$work/sparse.mov" 123456

for movie in tiny minute sparse; do
  file="$work/$movie.mov"
  printf 'bench: %-7s %6s MiB on disk, %6s MiB long; quorral says %s' "$movie" \
    "$(du -m "$file" | cut -f1)" "$(($(stat -c %s "$file") >> 20))" "$("$quorral" "$file")"
  echo
  hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/$movie.json" \
    -n true "/bin/true" \
    -n quorral "$quorral $file" \
    -n ffprobe "ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 $file" \
    -n mediainfo "mediainfo --Inform=Other;%TimeCode_FirstFrame% $file" >/dev/null
  for i in 1 2 3 4 5; do /usr/bin/time -f %M "$quorral" "$file" 2>&1 >/dev/null; done |
    sort -n | tail -1 >"$work/$movie.rss"
done

/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
print(f"{'movie':8} {'true':>8} {'quorral':>8} {'ffprobe':>8} {'mediainfo':>9}   "
      f"{'q/true':>6} {'mi/q':>6} {'ffp/q':>6} {'q RSS':>8}")
for movie in ("tiny", "minute", "sparse"):
    results = {r["command"]: r for r in json.load(open(f"{work}/{movie}.json"))["results"]}
    med = {name: results[name]["median"] * 1000 for name in results}
    rss = int(open(f"{work}/{movie}.rss").read())
    print(f"{movie:8} {med['true']:7.2f}ms {med['quorral']:7.2f}ms {med['ffprobe']:7.1f}ms {med['mediainfo']:8.1f}ms   "
          f"{med['quorral'] / med['true']:6.2f} {med['mediainfo'] / med['quorral']:6.1f} "
          f"{med['ffprobe'] / med['quorral']:6.1f} {rss:5d} KiB")
print("medians; targets: q/true <= 1.5, mi/q >= 10, ffp/q >= 30, RSS <= 4096 KiB")
PY

# The costly movies: each must print its expected line within 25 times the
# start of a process. A wrong line fails the run once the report is out.
"$costly_movies" "$work/costly" >"$work/costly.expected"
wrong=0
while read -r name expected; do
  file="$work/costly/$name.mov"
  line="$("$quorral" "$file")"
  printf 'bench: %-50s %4s MiB; quorral says %s (expected %s)\n' "$name" \
    "$(($(stat -c %s "$file") >> 20))" "$line" "$expected"
  if [ "$line" != "$expected" ]; then
    echo "bench: WRONG LINE for $name" >&2
    wrong=$((wrong + 1))
  fi
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/costly/$name.json" \
    -n true "/bin/true" -n quorral "$quorral $file" >/dev/null
  for i in 1 2 3; do /usr/bin/time -f %M "$quorral" "$file" 2>&1 >/dev/null; done |
    sort -n | tail -1 >"$work/costly/$name.rss"
done <"$work/costly.expected"

/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
print(f"{'costly movie':50} {'true':>8} {'quorral':>9}   {'q/true':>6} {'q RSS':>8}")
for line in open(f"{work}/costly.expected"):
    name = line.split()[0]
    results = {r["command"]: r for r in json.load(open(f"{work}/costly/{name}.json"))["results"]}
    med = {n: results[n]["median"] * 1000 for n in results}
    rss = int(open(f"{work}/costly/{name}.rss").read())
    print(f"{name:50} {med['true']:7.2f}ms {med['quorral']:8.2f}ms   {med['quorral'] / med['true']:6.1f} {rss:5d} KiB")
print("medians; target: q/true <= 25")
PY

if [ "$wrong" -gt 0 ]; then
  echo "bench: $wrong costly movie(s) got a wrong line" >&2
  exit 1
fi

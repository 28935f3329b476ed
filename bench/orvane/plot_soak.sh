#!/usr/bin/env bash
# Plots a soak CSV of orvane_bench (one row per run of one picture size):
# resident set and its peak on the left axis, frames per second on the right.
#
#   bench/orvane/plot_soak.sh orvane_soak.csv orvane_soak.png
set -euo pipefail
csv="${1:?usage: plot_soak.sh SOAK.csv OUT.png}"
png="${2:?usage: plot_soak.sh SOAK.csv OUT.png}"
# The frame by which every size has been seen and the peak resident set then:
# from there on the resident set must stay within 1 MiB above that peak.
read -r seen_all limit_mib < <(awk -F, '
  NR > 1 { size[$3 "x" $4] = 1; n = length(size); if (n > last) { last = n; at = $1; peak = $7 } }
  END { print at, (peak + 1024) / 1024 }' "$csv")
gnuplot <<GNUPLOT
set terminal pngcairo size 1400,700 font ",11"
set output "$png"
set datafile separator ","
set key bottom right box opaque
set title "orvane soak: resident set and frame rate per run of one picture size"
set xlabel "frame"
set ylabel "MiB"
set y2label "frames per second"
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set grid
set arrow from $seen_all, graph 0 to $seen_all, graph 1 nohead dt 3 lc rgb "gray40"
set label "every size seen" at $seen_all, graph 0.97 offset 0.5,0
set arrow from $seen_all, $limit_mib to graph 1, first $limit_mib nohead lc rgb "red"
set label "limit" at graph 1, first $limit_mib offset -5,0.7 tc rgb "red"
plot "$csv" using 1:(\$6/1024) with fsteps lw 2 title "RSS (VmRSS)", \
     "$csv" using 1:(\$7/1024) with fsteps lw 1 dt 2 title "peak RSS (VmHWM)", \
     "$csv" using 1:5 axes x1y2 with points pt 7 ps 0.5 title "fps of the run"
GNUPLOT

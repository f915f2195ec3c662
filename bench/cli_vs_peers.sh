#!/usr/bin/env bash
# Times `velmora info` against `mediainfo` (and `ffprobe`) on the same
# 10-minute MP3, whole process against whole process, and prints the medians
# and their ratio as a Markdown table row for docs/performance.md.
#   bench/cli_vs_peers.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
velmora=$build/bin/velmora
runs=${RUNS:-15}
work=$build/bench
mkdir -p "$work"
mp3=$work/ten_minutes.mp3
if [ ! -s "$mp3" ]; then
  sox -n -r 44100 -c 2 -b 16 "$work/ten_minutes.wav" synth 600 sine 440 sine 660 vol 0.5
  lame --quiet -b 128 "$work/ten_minutes.wav" "$mp3"
  rm -f "$work/ten_minutes.wav"
fi

. "$root/bench/median_time.sh"
# Median wall time in milliseconds of `runs` runs of the command.
median_ms() { median_us "$@" | awk '{printf "%.1f", $1 / 1000}'; }

"$velmora" info "$mp3" >/dev/null  # warm the page cache
fast=$(median_ms "$velmora" info --fast "$mp3")
exact=$(median_ms "$velmora" info "$mp3")
mi=$(median_ms mediainfo "$mp3")
fp=$(median_ms ffprobe -v error -show_format -show_streams "$mp3")
for row in "fast pass (--fast):$fast" "exact pass (default):$exact"; do
  ours=${row##*:}
  ratio=$(awk -v a="$ours" -v b="$mi" 'BEGIN {printf "%.2f", a / b}')
  echo "| velmora info, 10-minute MP3, ${row%:*} | ${ours} ms | ${mi} ms | ${fp} ms | ${ratio} |"
done

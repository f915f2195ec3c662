#!/usr/bin/env bash
# Describing a folder of FILES (default 10,000) small tagged files, half MP3
# (lame, ID3v2 and ID3v1 tags) and half FLAC (Vorbis comments), three seconds
# of stereo each, from the page cache:
#   velmora info --json over all of them in one process;
#   mediainfo --Output=JSON over the folder in one process;
#   ffprobe, which takes one file per process, in a shell loop over the first
#   FFPROBE_FILES (default 200) of them.
# Prints files per second and the peak resident memory of each, the system
# calls per file of velmora info (strace -c, when strace is there), then the
# cost per file inside one process without the process start
# (bench/scan_bench.cpp: the library's work for `info` against opening each
# file and reading its first 64 KiB).
# BASELINE=OTHER_BUILD_DIR runs that build's velmora and scan_bench on the same
# folder in the same run, each right after this build's (before and after a
# change, paired).
#   bench/scan_vs_peers.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
velmora=$build/bin/velmora
files=${FILES:-10000}
probes=${FFPROBE_FILES:-200}
work=$build/bench/scan
mkdir -p "$work/in"
if [ "$(ls "$work/in" | wc -l)" -ne "$files" ]; then
  rm -f "$work/in"/*
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 sine 660 vol 0.5
  lame --quiet -V 4 --tt "A title" --ta "An artist" --tl "An album" --ty 2024 --tn 3/12 --tg Rock \
    --tc "A comment" "$work/tone.wav" "$work/tone.mp3"
  flac --silent -f -T TITLE="A title" -T ARTIST="An artist" -T ALBUM="An album" -T DATE=2024 \
    -T TRACKNUMBER=3 -T GENRE=Rock -o "$work/tone.flac" "$work/tone.wav"
  for i in $(seq 1 $((files / 2))); do
    cp "$work/tone.mp3" "$work/in/m$i.mp3"
    cp "$work/tone.flac" "$work/in/f$i.flac"
  done
fi
cd "$work/in"
cat ./* >/dev/null  # into the page cache

# measure COMMAND...: "SECONDS PEAK_KB" of one run, output discarded.
measure() {
  /usr/bin/time -o "$work/time.out" -f '%e %M' "$@" >/dev/null 2>&1 || true
  tail -1 "$work/time.out"
}
rate() { awk -v n="$1" -v t="$2" 'BEGIN {printf "%.0f", n / t}'; }

read -r ours ours_kb < <(measure "$velmora" info --json ./*)
read -r one _ < <(measure "$velmora" info --json m1.mp3)
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)}
if [ -n "$baseline" ]; then
  read -r base base_kb < <(measure "$baseline/bin/velmora" info --json ./*)
fi
read -r mi mi_kb < <(measure mediainfo --Output=JSON "$work/in")
list=$(ls | head -n "$probes" || true)
t0=$(date +%s%N)
for f in $list; do ffprobe -v error -of json -show_format -show_streams "$f" >/dev/null 2>&1; done
t1=$(date +%s%N)
fp=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}')

echo "| Command | files | time | files per second | peak memory |"
echo "|---|---|---|---|---|"
echo "| velmora info --json, one process | $files | $ours s | $(rate "$files" "$ours") | $(( (ours_kb + 512) / 1024 )) MB |"
if [ -n "$baseline" ]; then
  echo "| velmora info --json, baseline build | $files | $base s | $(rate "$files" "$base") | $(( (base_kb + 512) / 1024 )) MB |"
fi
echo "| mediainfo --Output=JSON, one process | $files | $mi s | $(rate "$files" "$mi") | $(( (mi_kb + 512) / 1024 )) MB |"
echo "| ffprobe, one process per file | $probes | $fp s | $(rate "$probes" "$fp") | |"
echo
echo "velmora info of one file (the process start and one file): $one s"
# calls BIN: the system calls per file of BIN info --json over the folder.
calls() {
  strace -f -c -o "$work/strace.out" "$1" info --json ./* >/dev/null 2>&1 || true
  awk -v n="$files" '$NF == "total" {printf "%.1f", $(NF - 2) / n}' "$work/strace.out"
}
if command -v strace >/dev/null; then
  echo
  echo "velmora info system calls per file: $(calls "$velmora")"
  if [ -n "$baseline" ]; then
    echo "baseline build system calls per file: $(calls "$baseline/bin/velmora")"
  fi
fi
echo
scan() {
  VELMORA3_SCAN_DIR="$work/in" "$1/bin/scan_bench" --benchmark_repetitions="${RUNS:-3}" \
    --benchmark_report_aggregates_only=true 2>&1 | grep -E "median|^Benchmark"
}
scan "$build"
if [ -n "$baseline" ]; then
  echo "baseline build:"
  scan "$baseline"
fi

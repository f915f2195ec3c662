#!/usr/bin/env bash
# A batch of small files, as a shell user meets them: `velmora info --json` of
# 1,000 files in one process against ffprobe and mediainfo run once per file in
# a shell loop, and `velmora convert --to-dir -j N` against ffmpeg in a loop
# (one process per file, N at once through xargs -P). Prints Markdown table
# rows for docs/performance.md.
#   bench/batch_vs_peers.sh [BUILD_DIR]    (default build/release; FILES=1000, JOBS=nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
velmora=$build/bin/velmora
files=${FILES:-1000}
jobs=${JOBS:-$(nproc)}
work=$build/bench/batch
mkdir -p "$work/in"
export SOX_OPTS=-R
if [ "$(ls "$work/in" | wc -l)" -ne "$files" ]; then
  rm -f "$work/in"/*
  # One second of stereo tone, half as WAVE and half as VBR MP3.
  sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 sine 660 vol 0.5
  lame --quiet -V 4 "$work/tone.wav" "$work/tone.mp3"
  for i in $(seq 1 "$files"); do
    if [ $((i % 2)) -eq 0 ]; then cp "$work/tone.wav" "$work/in/f$i.wav"; else cp "$work/tone.mp3" "$work/in/f$i.mp3"; fi
  done
fi

# Wall time in milliseconds of one run of the command (output discarded).
wall_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

cd "$work/in"
"$velmora" info --json ./* >/dev/null  # warm the page cache
ours=$(wall_ms "$velmora" info --json ./*)
fp=$(wall_ms sh -c 'for f in ./*; do ffprobe -v error -of json -show_format -show_streams "$f"; done')
mi=$(wall_ms sh -c 'for f in ./*; do mediainfo --Output=JSON "$f"; done')
echo "| info --json, $files files, one process | ${ours} ms | ffprobe loop ${fp} ms ($(ratio "$ours" "$fp")) | mediainfo loop ${mi} ms ($(ratio "$ours" "$mi")) |"

rm -rf "$work/ours" "$work/ffmpeg"
mkdir -p "$work/ours" "$work/ffmpeg"
conv=$(wall_ms "$velmora" convert ./* --to-dir "$work/ours" --format ogg -j "$jobs")
ff=$(wall_ms sh -c "ls | xargs -P $jobs -I{} ffmpeg -v error -nostdin -y -i {} -c:a libvorbis -q:a 3 $work/ffmpeg/{}.ogg")
echo "| convert to Ogg (q 3), $files files, -j $jobs | ${conv} ms | ffmpeg loop, xargs -P $jobs ${ff} ms ($(ratio "$conv" "$ff")) | |"

#!/usr/bin/env bash
# Whole process against whole process on the 10-minute 44.1 kHz stereo files of
# bench/codecs_vs_peers.sh (made here on the first run), the commands of each
# row run in turn RUNS times (default 5) so that the load of a shared machine
# falls on all of them alike; the medians, and each command's peak resident
# memory (GNU time's maximum resident set size, the largest of the runs):
#   resample: 44.1 kHz stereo WAVE to 22.05 kHz mono 16-bit PCM on the null
#             device: velmora convert, ffmpeg -ar 22050 -ac 1, sox -r 22050 -c 1;
#   decode:   MP3 and ADTS AAC to 16-bit PCM: velmora convert, ffmpeg;
#   info:     of the MP3: velmora info, mediainfo.
# Prints Markdown table rows for docs/performance.md.
#   bench/jobs_vs_peers.sh [BUILD_DIR]
set -euo pipefail
set -f
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
velmora=$build/bin/velmora
runs=${RUNS:-5}
work=$build/bench
mkdir -p "$work"
cd "$work"
. "$root/bench/ten_minute_files.sh"

# row LABEL NAME1 'COMMAND1' NAME2 'COMMAND2' ...: one table row, the first
# command ours, each peer with its time ratio (peer time / ours; above 1, ours
# is faster) and its peak memory.
row() {
  local label=$1
  shift
  local names=() commands=() i r
  while [ $# -gt 0 ]; do names+=("$1"); commands+=("$2"); shift 2; done
  local n=${#names[@]}
  declare -A times peaks
  for i in $(seq 0 $((n - 1))); do times[$i]=""; peaks[$i]=0; done
  for r in $(seq "$runs"); do
    for i in $(seq 0 $((n - 1))); do
      local out
      # The command words split on blanks (no file name here has one).
      /usr/bin/time -o "$work/time.out" -f '%e %M' ${commands[$i]} >/dev/null 2>&1
      out=$(tail -1 "$work/time.out")
      times[$i]="${times[$i]} ${out% *}"
      [ "${out#* }" -gt "${peaks[$i]}" ] && peaks[$i]=${out#* }
    done
  done
  local line="| $label |"
  local ours
  for i in $(seq 0 $((n - 1))); do
    local median
    median=$(printf '%s\n' ${times[$i]} | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}')
    local mb=$(( (${peaks[$i]} + 512) / 1024 ))
    if [ "$i" -eq 0 ]; then
      ours=$median
      line="$line ${names[$i]} $median s, $mb MB |"
    else
      line="$line ${names[$i]} $median s, $mb MB ($(awk -v a="$ours" -v b="$median" 'BEGIN {printf "%.2f", b / a}')) |"
    fi
  done
  echo "$line"
}

echo "| Job | Velmora3 | peer (time ratio) | peer (time ratio) |"
echo "|---|---|---|---|"
row "resample to 22.05 kHz mono" \
  velmora "$velmora convert ten.wav /dev/null --format pcm --rate 22050 --channels 1" \
  ffmpeg "ffmpeg -nostdin -loglevel error -i ten.wav -ar 22050 -ac 1 -f s16le -y /dev/null" \
  sox "sox ten.wav -r 22050 -c 1 -b 16 -e signed -t raw /dev/null"
for kind in mp3 aac; do
  row "decode 10-minute $kind" \
    velmora "$velmora convert ten.$kind /dev/null --format pcm" \
    ffmpeg "ffmpeg -nostdin -loglevel error -i ten.$kind -f s16le -y /dev/null"
done
row "info of the 10-minute mp3" \
  velmora "$velmora info ten.mp3" \
  mediainfo "mediainfo ten.mp3"

#!/usr/bin/env bash
# What describing large Ogg files reads: `velmora info --json` over 20 copies
# of a 140 s Vorbis file (oggenc -q 10, about 6.8 MB), of a 220 s Opus file
# (opusenc 256 kbit/s, about 5.5 MB) and of a two-link Vorbis chain (that file
# and a 40 s one, 8.8 MB). For each set: the bytes the process had from read
# calls (strace), the bytes it read from the disk with the files dropped from
# the page cache first (/proc/PID/io of the shell that ran it), and the wall
# time warm, median of 5. Prints Markdown table rows for docs/performance.md.
#   bench/ogg_opens.sh [BUILD_DIR]    (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
velmora=$build/bin/velmora
work=$build/bench/ogg_opens
mkdir -p "$work"
export SOX_OPTS=-R
noise() { sox -n -r "$2" -c 2 -b 16 -t wav - synth "$1" whitenoise vol 0.5 2>/dev/null; }
if [ ! -f "$work/chain20.ogg" ]; then
  noise 140 44100 | oggenc -Q -q 10 --serial 11 - -o "$work/long.ogg"
  noise 40 44100 | oggenc -Q -q 10 --serial 12 - -o "$work/short.ogg"
  noise 220 48000 | opusenc --quiet --bitrate 256 --serial 13 - "$work/long.opus"
  for i in $(seq 1 20); do
    cp "$work/long.ogg" "$work/vorbis$i.ogg"
    cp "$work/long.opus" "$work/opus$i.opus"
    cat "$work/long.ogg" "$work/short.ogg" > "$work/chain$i.ogg"
  done
  sync
fi

syscall_bytes() {
  strace -f -e trace=read,pread64,readv,preadv -o "$work/strace.txt" "$velmora" info --json "$@" > /dev/null
  awk '/= [0-9]+$/ {s += $NF} END {print s}' "$work/strace.txt"
}
disk_bytes() {
  for f in "$@"; do dd if="$f" iflag=nocache count=0 status=none; done
  sh -c '"$0" info --json "$@" > /dev/null; sed -n "s/^read_bytes: //p" /proc/$$/io' "$velmora" "$@"
}
wall_ms() {
  local runs=() t0 t1
  for _ in 1 2 3 4 5; do
    t0=$(date +%s%N)
    "$velmora" info --json "$@" > /dev/null
    t1=$(date +%s%N)
    runs+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

echo "| 20 files | read calls | disk, cold cache | time, warm |"
echo "|---|---|---|---|"
for set in vorbis opus chain; do
  files=("$work/$set"*.o*)
  echo "| $set | $(syscall_bytes "${files[@]}") B | $(disk_bytes "${files[@]}") B | $(wall_ms "${files[@]}") ms |"
done

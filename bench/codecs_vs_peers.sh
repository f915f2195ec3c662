#!/usr/bin/env bash
# Decoding and encoding speed of the library against the peers, whole process
# against whole process, on the same 10-minute 44.1 kHz stereo material:
#   decode: `velmora convert FILE /dev/null --format pcm` (ReadFileSample to
#           16-bit PCM, written raw to the null device as the peer's is)
#           against `ffmpeg -i FILE -f s16le /dev/null`, for MP3, AAC, Vorbis,
#           FLAC and WMA 2 (in ASF through the WMA component, and in WAVE
#           through the engine);
#   encode: `velmora convert in.wav OUT` (WriteFile with reconversion) against
#           lame -b 128, oggenc -q 5, ffmpeg's AAC and WMA 2 at 128k, flac at
#           its default level 5 and opusenc at 96 kbit/s.
# Prints Markdown table rows (median of RUNS runs, default 3) for
# docs/performance.md.   bench/codecs_vs_peers.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
velmora=$build/bin/velmora
runs=${RUNS:-3}
work=$build/bench
mkdir -p "$work"
cd "$work"
. "$root/bench/ten_minute_files.sh"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
[ -s ten.wma ] || ff -i ten.wav -c:a wmav2 -b:a 128k ten.wma
[ -s ten-wma.wav ] || ff -i ten.wav -c:a wmav2 -b:a 128k -f wav ten-wma.wav

. "$root/bench/median_time.sh"
median_s() { median_us "$@" | awk '{printf "%.2f", int($1 / 1000) / 1000}'; }
row() {  # LABEL OURS PEER PEERNAME
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN {printf "%.2f", b / a}')
  echo "| $1 | $2 s | $4 $3 s | $ratio |"
}

echo "| Job | Velmora3 | peer | speed relative to the peer |"
echo "|---|---|---|---|"
for kind in mp3 aac ogg flac wma; do
  ours=$(median_s "$velmora" convert "ten.$kind" /dev/null --format pcm)
  peer=$(median_s ffmpeg -nostdin -loglevel error -i "ten.$kind" -f s16le -y /dev/null)
  row "decode 10-minute $kind" "$ours" "$peer" ffmpeg
done
ours=$(median_s "$velmora" convert ten-wma.wav /dev/null --format pcm)
peer=$(median_s ffmpeg -nostdin -loglevel error -i ten-wma.wav -f s16le -y /dev/null)
row "decode 10-minute WMA 2 in WAVE" "$ours" "$peer" ffmpeg
ours=$(median_s "$velmora" convert ten.wav out.mp3 --bitrate 128)
peer=$(median_s lame --quiet -b 128 ten.wav peer.mp3)
row "encode MP3 128 kbit/s" "$ours" "$peer" lame
ours=$(median_s "$velmora" convert ten.wav out.ogg --quality 5)
peer=$(median_s oggenc --quiet -q 5 -o peer.ogg ten.wav)
row "encode Vorbis q5" "$ours" "$peer" oggenc
ours=$(median_s "$velmora" convert ten.wav out.aac --bitrate 128)
peer=$(median_s ffmpeg -nostdin -loglevel error -y -i ten.wav -c:a aac -b:a 128k -f adts peer.aac)
row "encode AAC 128 kbit/s" "$ours" "$peer" ffmpeg
ours=$(median_s "$velmora" convert ten.wav out.wma --bitrate 128)
peer=$(median_s ffmpeg -nostdin -loglevel error -y -i ten.wav -c:a wmav2 -b:a 128k peer.wma)
row "encode WMA 2 128 kbit/s" "$ours" "$peer" ffmpeg
ours=$(median_s "$velmora" convert ten.wav out.flac)
peer=$(median_s flac --silent -f -5 -o peer.flac ten.wav)
row "encode FLAC level 5" "$ours" "$peer" flac
ours=$(median_s "$velmora" convert ten.wav out.opus --bitrate 96)
peer=$(median_s opusenc --quiet --bitrate 96 ten.wav peer.opus)
row "encode Opus 96 kbit/s" "$ours" "$peer" opusenc
rm -f out.mp3 out.ogg out.aac out.wma out.flac out.opus peer.mp3 peer.ogg peer.aac peer.wma peer.flac peer.opus

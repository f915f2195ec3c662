# Sourced by the benchmark scripts in their working folder: makes, once, the
# 10-minute 44.1 kHz stereo material (pink noise with a modulated tone) as
# WAVE, and from it MP3 (lame, 128 kbit/s), ADTS AAC (ffmpeg, 128 kbit/s), Ogg
# Vorbis (oggenc -q 5) and FLAC.
[ -s ten.wav ] || sox -n -r 44100 -c 2 -b 16 ten.wav synth 600 pinknoise vol 0.3 \
  synth 600 sine amod 440 0.3
[ -s ten.mp3 ] || lame --quiet -b 128 ten.wav ten.mp3
[ -s ten.aac ] || ffmpeg -nostdin -loglevel error -y -i ten.wav -c:a aac -b:a 128k -f adts ten.aac
[ -s ten.ogg ] || oggenc --quiet -q 5 -o ten.ogg ten.wav
[ -s ten.flac ] || flac --silent -f -o ten.flac ten.wav

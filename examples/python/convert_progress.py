#!/usr/bin/env python3
"""convert_progress IN OUT [mp3|ogg|wav]: converts IN through the conversion
engine and prints the percentage done to stderr as it goes."""
import sys

import velmora3


def main(source, target, kind="wav"):
    reader, writer = velmora3.create("AudioFile3"), velmora3.create("AudioFile3")
    reader.OpenFile(source)
    info = reader.AudioInfo
    rate, channels, total = info.SampleRate, info.Channels, info.Samples
    if kind == "mp3":
        writer.SetFormatMP3(rate, 128, channels)
    elif kind == "ogg":
        writer.SetFormatOggVorbis(rate, channels)  # the other parameters keep their defaults
    else:
        writer.SetFormatPCM(rate, channels, 16)
    writer.CreateFile(target, velmora3.V3_CREATE_CONVERT)
    done, shown = 0, -1
    while True:
        block = reader.ReadFileSample(max(rate // 10, 1))
        parts = velmora3.wave_format(block)
        if not parts.data:
            break
        done += len(parts.data) // max(parts.block_align, 1)
        writer.WriteFile(block)
        percent = done * 100 // total if total else 0
        if percent != shown:
            shown = percent
            sys.stderr.write("\r%3d%%" % percent)
    writer.CloseFile()
    sys.stderr.write("\n")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: convert_progress.py IN OUT [mp3|ogg|wav]")
    try:
        main(*sys.argv[1:])
    except velmora3.Error as e:
        sys.exit("convert_progress: %s" % e)

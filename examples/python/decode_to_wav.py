#!/usr/bin/env python3
"""decode_to_wav IN OUT.wav: decodes any file the library reads into PCM WAV."""
import sys

import velmora3


def main(source, target):
    reader, writer = velmora3.create("AudioFile3"), velmora3.create("AudioFile3")
    reader.OpenFile(source)
    writer.CreateFile(target, velmora3.V3_CREATE_AS_IS)  # keep the PCM as read
    while True:
        block = reader.ReadFileSample(4410)  # bytes: WAVEFORMATEX, extra, PCM
        if not velmora3.wave_format(block).data:
            break
        writer.WriteFile(block)
    writer.CloseFile()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: decode_to_wav.py IN OUT.wav")
    try:
        main(*sys.argv[1:])
    except velmora3.Error as e:
        sys.exit("decode_to_wav: %s" % e)

#!/usr/bin/env python3
"""Writes an MPEG-4 ALS stream in an MP4 file, for tests.

    als_stream.py [--rate HZ] [--channels N] [--samples N] OUT.mp4

The stream is 16-bit, in frames of 1024 samples, every frame a random access
frame. Each channel's block of a frame is one of three kinds, in turn: a
normal block with prediction order 0 whose residuals (the samples themselves)
are Rice-coded with a parameter chosen for the block, a constant block of a
value that changes from frame to frame, and a zero block. The samples are a
tone with a little noise (seeded), so the residuals are not trivial. The MP4
has one "mp4a" track whose elementary stream descriptor holds the
AudioSpecificConfig (object type 36) and the ALSSpecificConfig, one movie
sample per frame.
"""
import argparse
import math
import random
import struct

FRAME = 1024


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def rice(self, v, k):
        # Unary quotient (ones ended by a zero), then the sign (1: not
        # negative), then the k-1 low bits of the magnitude (negative values
        # as their complement).
        assert k >= 1
        m = v if v >= 0 else ~v
        q = m >> (k - 1)
        for _ in range(q):
            self.put(1, 1)
        self.put(0, 1)
        self.put(1 if v >= 0 else 0, 1)
        if k > 1:
            self.put(m & ((1 << (k - 1)) - 1), k - 1)

    def align(self):
        while self.n:
            self.put(0, 1)

    def bytes(self):
        self.align()
        return bytes(self.out)


def rice_parameter(block):
    mean = sum(abs(v) for v in block) / max(len(block), 1)
    k = 1
    while k < 15 and (1 << k) < mean:
        k += 1
    return k


def samples(rate, channels, total):
    rng = random.Random(14)
    return [[int(6000 * math.sin(2 * math.pi * (440 + 110 * c) * i / rate)) + rng.randint(-300, 300)
             for i in range(total)] for c in range(channels)]


def frames(signal, total):
    channels = len(signal)
    out = []
    for f, start in enumerate(range(0, total, FRAME)):
        b = Bits()
        for c in range(channels):
            block = signal[c][start:start + FRAME]
            kind = (f + c) % 3
            if kind == 0:
                k = rice_parameter(block)
                b.put(1, 1)  # normal block
                b.put(0, 1)  # no joint stereo
                b.put(k, 4)  # Rice parameter
                b.put(0, 1)  # no LSB shift
                for v in block:
                    b.rice(v, k)
                b.align()
            else:
                value = (f * 997 + c * 131) % 4000 - 2000 if kind == 1 else 0
                b.put(0, 1)  # constant block
                b.put(1 if kind == 1 else 0, 1)  # a value, or silence
                b.put(0, 1)  # no joint stereo
                b.put(0, 5)
                if kind == 1:
                    b.put(value & 0xFFFF, 16)
        out.append(b.bytes())
    return out


def audio_specific_config(rate, channels, total):
    indexes = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
    b = Bits()
    b.put(31, 5)  # object type escape: 32 + 4 = 36
    b.put(4, 6)
    if rate in indexes:
        b.put(indexes.index(rate), 4)
    else:
        b.put(15, 4)
        b.put(rate, 24)
    b.put(channels if channels <= 7 else 0, 4)
    b.put(0, 5)  # fill bits before the ALS config
    b.put(0x414C5300, 32)  # "ALS\0"
    b.put(rate, 32)
    b.put(total, 32)
    b.put(channels - 1, 16)
    b.put(0, 3)  # file type
    b.put(1, 3)  # resolution: 16 bits
    b.put(0, 1)  # integer samples
    b.put(0, 1)  # least significant byte first
    b.put(FRAME - 1, 16)
    b.put(1, 8)  # every frame a random access frame
    b.put(0, 2)  # no random access unit sizes
    b.put(0, 1)  # fixed prediction order
    b.put(0, 2)  # coefficient table
    b.put(0, 1)  # no long-term prediction
    b.put(0, 10)  # prediction order 0
    b.put(0, 2)  # no block switching
    b.put(0, 1)  # Rice codes, not BGMC
    b.put(0, 1)  # no sub-block partition
    b.put(0, 1)  # no joint stereo
    b.put(0, 1)  # no multi-channel coding
    b.put(0, 1)  # no channel configuration
    b.put(0, 1)  # no channel sorting
    b.put(0, 1)  # no CRC
    b.put(0, 1)  # no RLS-LMS
    b.put(0, 5)
    b.put(0, 1)  # no auxiliary data
    b.put(0, 32)  # header size
    b.put(0, 32)  # trailer size
    return b.bytes()


def atom(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I", 8 + len(body)) + kind + body


def full(kind, version_flags, *parts):
    return atom(kind, struct.pack(">I", version_flags), *parts)


def descriptor(tag, body):
    return bytes([tag, 0x80, 0x80, 0x80, len(body)]) + body


def mp4(rate, channels, total, units, asc):
    sizes = [len(u) for u in units]
    bitrate = int(sum(sizes) * 8 * rate / max(total, 1))
    esds = full(b"esds", 0, descriptor(3, struct.pack(">HB", 1, 0) + descriptor(
        4, struct.pack(">BB3sII", 0x40, 0x15, b"\0\0\0", bitrate, bitrate) + descriptor(5, asc)) +
        descriptor(6, b"\x02")))
    mp4a = atom(b"mp4a", b"\0" * 6, struct.pack(">H", 1), b"\0" * 8,
                struct.pack(">HHHHI", channels, 16, 0, 0, (rate if rate < 65536 else 0) << 16), esds)
    durations = [min(FRAME, total - i * FRAME) for i in range(len(units))]
    stts_entries = []
    for d in durations:
        if stts_entries and stts_entries[-1][1] == d:
            stts_entries[-1][0] += 1
        else:
            stts_entries.append([1, d])
    ftyp = atom(b"ftyp", b"isom", struct.pack(">I", 512), b"isomiso2mp41")
    mdat_offset = len(ftyp) + 8
    stbl = atom(b"stbl",
                full(b"stsd", 0, struct.pack(">I", 1), mp4a),
                full(b"stts", 0, struct.pack(">I", len(stts_entries)),
                     b"".join(struct.pack(">II", n, d) for n, d in stts_entries)),
                full(b"stsc", 0, struct.pack(">IIII", 1, 1, len(units), 1)),
                full(b"stsz", 0, struct.pack(">II", 0, len(units)), b"".join(struct.pack(">I", s) for s in sizes)),
                full(b"stco", 0, struct.pack(">II", 1, mdat_offset)))
    minf = atom(b"minf", full(b"smhd", 0, b"\0" * 4),
                atom(b"dinf", full(b"dref", 0, struct.pack(">I", 1), full(b"url ", 1))), stbl)
    mdia = atom(b"mdia", full(b"mdhd", 0, struct.pack(">IIIIHH", 0, 0, rate, total, 0x55C4, 0)),
                full(b"hdlr", 0, b"\0" * 4, b"soun", b"\0" * 12, b"SoundHandler\0"), minf)
    movie_duration = total * 1000 // rate
    matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    tkhd = full(b"tkhd", 3, struct.pack(">IIIII", 0, 0, 1, 0, movie_duration), b"\0" * 8,
                struct.pack(">HHHH", 0, 0, 0x100, 0), matrix, struct.pack(">II", 0, 0))
    mvhd = full(b"mvhd", 0, struct.pack(">IIII", 0, 0, 1000, movie_duration), struct.pack(">IH", 0x10000, 0x100),
                b"\0" * 10, matrix, b"\0" * 24, struct.pack(">I", 2))
    moov = atom(b"moov", mvhd, atom(b"trak", tkhd, mdia))
    return ftyp + atom(b"mdat", *units) + moov


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--channels", type=int, default=2)
    p.add_argument("--samples", type=int, default=66150)  # 1.5 s at 44100 Hz: a short last frame
    p.add_argument("out")
    a = p.parse_args()
    total = a.samples
    signal = samples(a.rate, a.channels, total)
    units = frames(signal, total)
    with open(a.out, "wb") as f:
        f.write(mp4(a.rate, a.channels, total, units, audio_specific_config(a.rate, a.channels, total)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Odd but valid file layouts that no peer writes, made from a peer's file.

    odd_layouts.py LAYOUT SOURCE OUTPUT

Layouts:
  valid-12-in-16   16-bit PCM WAVE SOURCE rewritten as 12 valid bits in 16
                   (plain PCM record, wBitsPerSample 12, low 4 bits zero)
  valid-20-in-24   24-bit PCM WAVE SOURCE as 20 valid bits in 24
  stacked-id3v2    MP3 SOURCE behind two ID3v2 tags in a row (mutagen)
  large-id3v2      MP3 SOURCE behind an ID3v2 tag of 1.2 MB of cover art
  id3v2-junk       ADTS SOURCE behind an ID3v2 tag and 300 bytes of zeros
  mp3-junk         MP3 SOURCE behind an ID3v2 tag and 700 bytes of zeros
  false-sync       MP3 SOURCE behind 3 bytes of an MPEG-1 layer I header (no
                   tag in front): a sync word that starts no frame
  cut-mid-frame    MP3 SOURCE without its first 1000 bytes: the file starts
                   inside a frame
  qcelp-variable   a variable-rate QCELP 13K file ("QLCM" form with a "vrat"
                   chunk) of 200 packets of mixed rates, seeded noise as
                   payload; SOURCE is not used ("-")
  qcelp-fixed      a fixed-rate QCELP 13K file: 200 full-rate packets and no
                   "vrat" chunk; SOURCE is not used ("-")
  split-edit       a movie SOURCE of 3 s of 44,100 Hz sound after 1,024 frames
                   of priming (ffmpeg's .m4a: movie time in ms, "moov" after
                   "mdat"), its edit list one run in two edits: 1 s from the
                   priming's end, then 2 s from where that one ends
  two-edits        the same SOURCE with edits of 1 s each from the priming's
                   end and from 2 s further on (a jump over the second second)
"""
import os
import struct
import sys


def riff_chunks(data):
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        yield cid, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)


def wave(fmt, payload):
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt
    body += b'data' + struct.pack('<I', len(payload)) + payload + (b'\0' if len(payload) & 1 else b'')
    return b'RIFF' + struct.pack('<I', len(body)) + body


def fewer_valid_bits(src, valid):
    chunks = dict(riff_chunks(src))
    tag, channels, rate, _, align, bits = struct.unpack('<HHIIHH', chunks[b'fmt '][:16])
    width = bits // 8
    data = bytearray(chunks[b'data'])
    unused = bits - valid
    for i in range(0, len(data) - width + 1, width):
        v = int.from_bytes(data[i:i + width], 'little') & ~((1 << unused) - 1)
        data[i:i + width] = v.to_bytes(width, 'little')
    fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * align, align, valid)
    return wave(fmt, bytes(data))


def id3v2(frames_text, padding=0, picture=0):
    from mutagen.id3 import ID3, APIC, TIT2
    import io
    tag = ID3()
    tag.add(TIT2(encoding=3, text=frames_text))
    if picture:
        tag.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='cover', data=bytes(range(256)) * (picture // 256)))
    out = io.BytesIO()
    tag.save(out, padding=lambda info: padding)
    return out.getvalue()


def qcelp(variable):
    import random
    rnd = random.Random(7)

    def chunk(cid, body):
        return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')

    guid = bytes([0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11, 0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E])
    fmt = bytes([1, 0]) + guid + struct.pack('<H', 2) + b'Qcelp 13K'.ljust(80, b'\0')
    # Average bits per second, full-rate packet size, samples per packet, rate, sample size.
    fmt += struct.pack('<HHHHH', 14000, 35, 160, 8000, 16)
    payload = {4: 34, 3: 16, 2: 7, 1: 3}  # rate octet -> payload bytes after it
    fmt += struct.pack('<I', len(payload)) + b''.join(struct.pack('BB', n, r) for r, n in payload.items())
    fmt = fmt.ljust(150, b'\0')
    data = bytearray()
    packets = 200
    for _ in range(packets):
        rate = rnd.choice([4, 4, 3, 2, 1]) if variable else 4
        data += bytes([rate]) + bytes(rnd.getrandbits(8) for _ in range(payload[rate]))
    vrat = chunk(b'vrat', struct.pack('<II', 1, packets)) if variable else b''
    body = b'QLCM' + chunk(b'fmt ', fmt) + vrat + chunk(b'data', bytes(data))
    return b'RIFF' + struct.pack('<I', len(body)) + body


def with_edits(movie, entries):
    """movie with the edit list of every track replaced by entries, each
    (segment duration in movie time units, media time in media time units)."""
    if movie.find(b'moov') < movie.find(b'mdat'):
        sys.exit('the chunk offsets would move: "moov" must follow "mdat"')
    elst = struct.pack('>II', 0, len(entries)) + b''.join(
        struct.pack('>IiI', segment, media_time, 0x10000) for segment, media_time in entries)

    def atoms(data, start, end):
        out = b''
        while start + 8 <= end:
            size, kind = struct.unpack('>I4s', data[start:start + 8])
            if size < 8 or start + size > end:
                sys.exit('an atom that is not whole')
            body = data[start + 8:start + size]
            if kind in (b'moov', b'trak', b'edts'):
                body = atoms(data, start + 8, start + size)
            elif kind == b'elst':
                body = elst
            out += struct.pack('>I4s', 8 + len(body), kind) + body
            start += size
        return out

    return atoms(movie, 0, len(movie))


def main():
    layout, source, output = sys.argv[1:4]
    src = open(source, 'rb').read() if source != '-' else b''
    if layout == 'valid-12-in-16':
        result = fewer_valid_bits(src, 12)
    elif layout == 'valid-20-in-24':
        result = fewer_valid_bits(src, 20)
    elif layout == 'stacked-id3v2':
        result = id3v2('first', 64) + id3v2('second', 0) + src
    elif layout == 'large-id3v2':
        result = id3v2('cover', 0, 1200 * 1024) + src
    elif layout == 'mp3-junk':
        result = id3v2('junk follows', 0) + bytes(700) + src
    elif layout == 'false-sync':
        result = b'\xff\xfe\x90' + src
    elif layout == 'cut-mid-frame':
        result = src[1000:]
    elif layout == 'qcelp-variable':
        result = qcelp(True)
    elif layout == 'qcelp-fixed':
        result = qcelp(False)
    elif layout == 'split-edit':
        result = with_edits(src, [(1000, 1024), (2000, 1024 + 44100)])
    elif layout == 'two-edits':
        result = with_edits(src, [(1000, 1024), (1000, 1024 + 88200)])
    elif layout == 'id3v2-junk':
        result = id3v2('junk follows', 0) + bytes(300) + src
    else:
        sys.exit('unknown layout ' + layout)
    with open(output, 'wb') as f:
        f.write(result)


if __name__ == '__main__':
    main()

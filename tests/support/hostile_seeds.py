#!/usr/bin/env python3
"""Fuzz seeds of the layouts that real tag writers make and users' files carry,
built from the peers' small files that scripts/corpus made first.

    hostile_seeds.py SEEDS

SEEDS is the seed folder of scripts/corpus: the sources are read from
SEEDS/fuzz_audio_file (tone.mp3, pcm16.wav, tone.aiff, tone.flac, tone.ogg,
tone.m4a) and SEEDS/fuzz_wma_reader (wma2-tags.wma); each seed goes into the
folders of the targets that parse it, named hostile-*. A seed whose source or
tool is missing is left out. Every seed is a few KiB; none is random.

ID3v2 (mutagen and by hand): every picture type, SYLT/USLT/COMM in each text
encoding, CHAP/CTOC, unsynchronisation tag-wide (2.2, 2.3) and per frame (2.4,
with and without a data length indicator), zlib-compressed, encrypted and
grouped frames, extended headers (CRC, 2.4 flags), a footer, zero-size and
duplicate frames, a frame claiming more than its tag, a tag appended at the
end. APEv2 with binary and external items and a footer whose item count lies.
MPEG-4 item lists (cover list, freeform items) by mutagen, a movie cut inside
its track. FLAC with pictures and a cue sheet (metaflac) and Vorbis comments
whose count lies, in FLAC and in Ogg (pages rebuilt with their CRCs). WAVE
with LIST/INFO, bext, iXML, cue, adtl, smpl, inst, id3 chunks; a streamed
WAVE; AIFF with MARK, COMT, INST, APPL, text and ID3 chunks. An ASF header
whose size runs into the data object.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

seeds = sys.argv[1]
src = os.path.join(seeds, "fuzz_audio_file")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def put(targets, name, data):
    if data is None:
        return
    for t in targets:
        folder = os.path.join(seeds, t)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "hostile-" + name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)


def png():
    raw = b"\0" + b"\xff\0\0" * 2
    body = struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0)
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", body) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


PNG = png()
MP3_TARGETS = ["fuzz_id3", "fuzz_tag_files", "fuzz_audio_file"]


def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])


def unsync(b):
    out = bytearray()
    for i, c in enumerate(b):
        out.append(c)
        if c == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)


def frame(v, fid, body, flags=0, size=None):
    n = len(body) if size is None else size
    if v == 2:
        return fid[:3] + struct.pack(">I", n)[1:] + body
    return fid + (syncsafe(n) if v == 4 else struct.pack(">I", n)) + struct.pack(">H", flags) + body


def tag(v, frames, flags=0, ext=b"", footer=False, unsync_all=False):
    body = ext + b"".join(frames)
    if unsync_all:
        body = unsync(body)
        flags |= 0x80
    if footer:
        flags |= 0x10
    out = b"ID3" + bytes([v, 0, flags]) + syncsafe(len(body)) + body
    if footer:
        out += b"3DI" + bytes([v, 0, flags]) + syncsafe(len(body))
    return out


def txt(s):
    return b"\x00" + s.encode("latin-1")


def id3_seeds(mp3):
    if mp3[:3] == b"ID3":
        mp3 = mp3[10 + (mp3[6] << 21 | mp3[7] << 14 | mp3[8] << 7 | mp3[9]):]
    mp3 = mp3[:2048]
    ff = b"\x00\xff\xfb\xff\xe0\xffend"
    z = zlib.compress(txt("Compressed title"))
    cases = {
        "unsync-v22.mp3": tag(2, [frame(2, b"TT2", ff), frame(2, b"PIC", b"\x00PNG\x03\x00" + b"\xff\xe0" * 8)],
                              unsync_all=True),
        "unsync-v23.mp3": tag(3, [frame(3, b"TIT2", ff), frame(3, b"APIC", b"\x00image/png\x00\x03\x00" + PNG)],
                              unsync_all=True),
        "unsync-v24-frame.mp3": tag(4, [frame(4, b"TIT2", unsync(ff), 0x0002), frame(4, b"TPE1", txt("A"))], 0x80),
        "unsync-v24-dli.mp3": tag(4, [frame(4, b"TIT2", syncsafe(len(ff)) + unsync(ff), 0x0003)], 0x80),
        "zlib-v23.mp3": tag(3, [frame(3, b"TIT2", struct.pack(">I", 17) + z, 0x0080), frame(3, b"TPE1", txt("A"))]),
        "zlib-v24.mp3": tag(4, [frame(4, b"TIT2", syncsafe(17) + z, 0x0009), frame(4, b"TALB", txt("Al"))]),
        "zlib-v24-lies.mp3": tag(4, [frame(4, b"TIT2", syncsafe(3) + zlib.compress(b"\0" + b"B" * 4000), 0x0009)]),
        "encrypted-v23.mp3": tag(3, [frame(3, b"ENCR", b"a@b\x00\x80key"), frame(3, b"TIT2", b"\x80\x01\x02\x03", 0x0040),
                                     frame(3, b"TPE1", txt("Plain"))]),
        "encrypted-v24.mp3": tag(4, [frame(4, b"TIT2", b"\x80secret", 0x0004), frame(4, b"TPE1", txt("Plain"))]),
        "grouped-v24.mp3": tag(4, [frame(4, b"TIT2", b"\x07" + txt("Grouped"), 0x0040)]),
        "ext-v23-crc.mp3": tag(3, [frame(3, b"TIT2", txt("Ext"))], 0x40, struct.pack(">IHII", 10, 0x8000, 0, 0x12345678)),
        "ext-v24-flags.mp3": tag(4, [frame(4, b"TIT2", txt("Ext"))], 0x40,
                                 syncsafe(15) + b"\x01\x70\x00\x05" + syncsafe(0x12345678) + b"\x00\x00"),
        "ext-v24-huge.mp3": tag(4, [frame(4, b"TIT2", txt("Ext"))], 0x40, syncsafe(0x0FFFFFFF) + b"\x01\x00"),
        "footer-v24.mp3": tag(4, [frame(4, b"TIT2", txt("Foot"))], footer=True),
        "zero-size-frames.mp3": tag(4, [frame(4, b"TIT2", b""), frame(4, b"APIC", b""), frame(4, b"COMM", b""),
                                        frame(4, b"TALB", txt("After"))]),
        "duplicate-frames.mp3": tag(3, [frame(3, b"TIT2", txt("One")), frame(3, b"TIT2", txt("Two")), frame(3, b"TPE1", b"")]),
        "frame-past-tag.mp3": tag(3, [frame(3, b"TIT2", txt("Short"), size=0x7FFFFFF0), frame(3, b"TPE1", txt("A"))]),
        "odd-encodings.mp3": tag(4, [frame(4, b"TIT2", b"\x01\xff\xfeo\x00d\x00d"), frame(4, b"TPE1", b"\x02\xd8\x00"),
                                     frame(4, b"TALB", b"\x05bad"), frame(4, b"COMM", b"\x01en"), frame(4, b"TCON", b"\x03\xc3"),
                                     frame(4, b"SYLT", b"\x01eng\x02\x01\xff\xfed\x00\x00\x00\xff\xfea\x00")]),
    }
    for name, t in cases.items():
        put(MP3_TARGETS, name, t + mp3)
    put(MP3_TARGETS, "appended-v24.mp3", mp3 + tag(4, [frame(4, b"TIT2", txt("End"))], footer=True) + b"TAG" + bytes(125))
    try:
        from mutagen import id3
    except ImportError:
        return mp3
    t = id3.ID3()
    t.add(id3.TIT2(encoding=1, text=["T\u00eftle \u6771", "Second"]))
    t.add(id3.TXXX(encoding=3, desc="odd", text=["x", "y"]))
    for ty in range(21):
        t.add(id3.APIC(encoding=ty % 4, mime="image/png" if ty % 2 else "-->", type=ty, desc="d%d" % ty,
                       data=PNG if ty % 2 else b"http://x/y.png"))
    for enc in range(4):
        t.add(id3.COMM(encoding=enc, lang="eng", desc="c%d" % enc, text="comm \u00e9"))
        t.add(id3.USLT(encoding=enc, lang="deu", desc="u%d" % enc, text="line1\nline2 \u00e4"))
        t.add(id3.SYLT(encoding=enc, lang="eng", format=2, type=1, desc="s%d" % enc, text=[("one", 0), ("two", 100)]))
    t.add(id3.CHAP(element_id="ch0", start_time=0, end_time=200, sub_frames=[id3.TIT2(encoding=3, text="Chap")]))
    t.add(id3.CHAP(element_id="ch1", start_time=200, end_time=100, sub_frames=[id3.APIC(encoding=0, mime="image/png", type=3, data=PNG)]))
    t.add(id3.CTOC(element_id="toc", flags=3, child_element_ids=["ch0", "ch1", "missing"],
                   sub_frames=[id3.TIT2(encoding=3, text="TOC")]))
    for v in (3, 4):
        f = io.BytesIO()
        t.save(f, v2_version=v, padding=lambda info: 16)
        put(MP3_TARGETS, "mutagen-rich-v2%d.mp3" % v, f.getvalue() + mp3)
    return mp3


def ape_seeds(mp3):
    def ape(items, count=None):
        body = b"".join(struct.pack("<II", len(v), fl) + k + b"\0" + v for k, v, fl in items)
        n = len(body) + 32
        c = len(items) if count is None else count
        head = b"APETAGEX" + struct.pack("<IIII", 2000, n, c, 0xA0000000) + bytes(8)
        foot = b"APETAGEX" + struct.pack("<IIII", 2000, n, c, 0x80000000) + bytes(8)
        return head + body + foot
    items = [(b"Title", b"T", 0), (b"Cover Art (Front)", b"a.png\0" + PNG, 2), (b"Link", b"http://x/y", 4),
             (b"Bad\xffkey", b"x", 0), (b"Year", b"2011", 0)]
    put(["fuzz_tag_files", "fuzz_audio_file"], "ape-binary.mp3", mp3 + ape(items) + b"TAG" + bytes(125))
    put(["fuzz_tag_files"], "ape-count-lies.mp3", mp3 + ape(items, count=0xFFFFFFFF))


def vorbis_comment(items, count=None):
    return (struct.pack("<I", 1) + b"v" + struct.pack("<I", len(items) if count is None else count)
            + b"".join(struct.pack("<I", len(i)) + i for i in items))


def flac_seeds(flac):
    if not flac or flac[:4] != b"fLaC":
        return
    blocks, p = [], 4
    while p + 4 <= len(flac):
        h, n = flac[p], int.from_bytes(flac[p + 1:p + 4], "big")
        blocks.append((h & 0x7F, flac[p + 4:p + 4 + n]))
        p += 4 + n
        if h & 0x80:
            break
    info, audio = blocks[0][1], flac[p:]

    def build(bs):
        out = b"fLaC"
        for i, (t, b) in enumerate(bs):
            out += bytes([t | (0x80 if i == len(bs) - 1 else 0)]) + len(b).to_bytes(3, "big") + b
        return out + audio
    targets = ["fuzz_ogg_flac", "fuzz_audio_file"]
    put(targets, "comment-count-lies.flac", build([(0, info), (4, vorbis_comment([b"TITLE=t"], 0xFFFFFFFF))]))
    put(targets, "two-comment-blocks.flac", build([(0, info), (4, vorbis_comment([b"TITLE=one", b"NOEQUALS", b"=v"])),
                                                   (4, vorbis_comment([b"TITLE=two"]))]))
    put(targets, "picture-lies.flac", build([(0, info), (6, struct.pack(">II", 3, 0xFFFFFFFF) + b"image/png")]))
    if shutil.which("metaflac"):
        with tempfile.TemporaryDirectory() as d:
            path, pic, cue = os.path.join(d, "x.flac"), os.path.join(d, "c.png"), os.path.join(d, "cue.txt")
            open(path, "wb").write(build([(0, info)]))
            open(pic, "wb").write(PNG)
            rate = (int.from_bytes(info[10:13], "big") >> 4)
            cd = rate % 75 == 0  # positions in a CD's frames, else in samples
            open(cue, "w").write('FILE "x.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 %s\n'
                                 '  TRACK 02 AUDIO\n    INDEX 00 %s\n    INDEX 01 %s\n'
                                 % (("00:00:00", "00:00:10", "00:00:20") if cd else ("0", "800", "1600")))
            args = ["metaflac", "--import-picture-from=3||front||" + pic, "--import-picture-from=4||back||" + pic,
                    "--import-picture-from=0|image/png|other||" + pic, "--set-tag=TITLE=Pictures", path]
            if subprocess.run(args, capture_output=True).returncode == 0:
                subprocess.run(["metaflac", "--import-cuesheet-from=" + cue, path], capture_output=True)
                put(targets, "pictures-cuesheet.flac", read(path))


CRC = []
for i in range(256):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if r & 0x80000000 else (r << 1) & 0xFFFFFFFF
    CRC.append(r)


def ogg_page(head, body, lacing):
    h = bytearray(head[:26]) + bytes([len(lacing)]) + bytes(lacing)
    h[22:26] = bytes(4)
    c = 0
    for b in bytes(h) + body:
        c = ((c << 8) & 0xFFFFFFFF) ^ CRC[((c >> 24) & 0xFF) ^ b]
    h[22:26] = struct.pack("<I", c)
    return bytes(h) + body


def ogg_seeds(ogg):
    if not ogg or ogg[:4] != b"OggS":
        return
    pages, p = [], 0
    while p + 27 <= len(ogg) and ogg[p:p + 4] == b"OggS":
        ns = ogg[p + 26]
        lacing = list(ogg[p + 27:p + 27 + ns])
        pages.append((ogg[p:p + 26], lacing, ogg[p + 27 + ns:p + 27 + ns + sum(lacing)]))
        p += 27 + ns + sum(lacing)
    if len(pages) < 3:
        return
    head, lacing, body = pages[1]
    n = i = 0  # the comment packet: the first of the second page
    while i < len(lacing):
        n += lacing[i]
        i += 1
        if lacing[i - 1] < 255:
            break
    for name, packet in (("comment-count-lies.ogg", vorbis_comment([b"TITLE=t"], 0xFFFFFFFF)),
                         ("comment-item-lies.ogg", vorbis_comment([b"TITLE=t"])[:-11] + struct.pack("<I", 0xFFFFFFFF) + b"TITLE=t")):
        packet = b"\x03vorbis" + packet + b"\x01"
        lace = [255] * (len(packet) // 255) + [len(packet) % 255]
        out = pages[0][0] + bytes([len(pages[0][1])]) + bytes(pages[0][1]) + pages[0][2]
        out += ogg_page(head, packet + body[n:], lace + lacing[i:])
        out += b"".join(h + bytes([len(l)]) + bytes(l) + b for h, l, b in pages[2:6])
        put(["fuzz_ogg_flac", "fuzz_audio_file"], name, out)


def chunk(cid, body, big=False):
    return cid + struct.pack(">I" if big else "<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def form_parts(data, magic, first, second):
    """The first chunk of each of the two ids in a RIFF or AIFF form (the
    second cut to 4000 bytes), and a builder of forms of the same kind; None
    when `data` is no such form or lacks the first chunk."""
    if not data or data[:4] != magic:
        return None
    big = magic == b"FORM"
    c = form_chunks(data, big)
    if first not in c:
        return None
    form = lambda chunks: magic + struct.pack(">I" if big else "<I", 4 + sum(map(len, chunks))) + data[8:12] + b"".join(chunks)
    return c[first], c.get(second, b"")[:4000], form


def form_chunks(data, big):
    out, p = {}, 12
    while p + 8 <= len(data):
        n = struct.unpack(">I" if big else "<I", data[p + 4:p + 8])[0]
        out.setdefault(data[p:p + 4], data[p + 8:p + 8 + n])
        p += 8 + n + (n & 1)
    return out


def wave_seeds(wav):
    parts = form_parts(wav, b"RIFF", b"fmt ", b"data")
    if not parts:
        return
    fmt, data, wave = parts
    info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Name\0") + chunk(b"IART", b"Art\0") + chunk(b"ICMT", b"odd"))
    bext = chunk(b"bext", b"Description".ljust(256, b"\0") + b"Orig".ljust(32, b"\0") + bytes(32) + b"2020-01-0100:00:00"
                 + struct.pack("<QH", 4800, 1) + bytes(254) + b"history\r\n")
    ixml = chunk(b"iXML", b'<?xml version="1.0"?><BWFXML><NOTE>\xff\xfe</NOTE></BWFXML>')
    cue = chunk(b"cue ", struct.pack("<I", 3) + b"".join(struct.pack("<II4sIII", i + 1, at, b"data", 0, 0, at)
                                                          for i, at in enumerate((0, 800, 0xFFFFFFFF))))
    adtl = chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"One\0") + chunk(b"labl", struct.pack("<I", 2) + b"Two")
                 + chunk(b"note", struct.pack("<I", 1) + b"Note\0")
                 + chunk(b"ltxt", struct.pack("<IIIHHHH", 2, 400, 0x72676E20, 0, 0, 0, 0) + b"region")
                 + chunk(b"labl", struct.pack("<I", 99) + b"orphan\0"))
    smpl = chunk(b"smpl", struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 2, 0) + struct.pack("<6I", 0, 0, 100, 1000, 0, 0)
                 + struct.pack("<6I", 1, 0, 0xFFFFFFF0, 5, 0, 0))
    inst = chunk(b"inst", bytes([60, 0, 0, 0, 127, 1, 127]))
    id3c = chunk(b"id3 ", tag(3, [frame(3, b"TIT2", txt("Id"))]))
    d = chunk(b"data", data)
    targets = ["fuzz_riff_file", "fuzz_riff_info", "fuzz_tag_files", "fuzz_audio_file"]
    put(targets, "chunks.wav", wave([chunk(b"fmt ", fmt), chunk(b"JUNK", bytes(28)), bext, d, info, ixml, cue, adtl, smpl,
                                     inst, id3c, chunk(b"DISP", struct.pack("<I", 1) + b"Disp\0")]))
    put(targets, "lists-first.wav", wave([info, cue, adtl, chunk(b"fmt ", fmt), d]))
    put(targets, "cue-count-lies.wav", wave([chunk(b"fmt ", fmt), d, chunk(b"cue ", struct.pack("<I", 0x7FFFFFFF) + bytes(24))]))
    put(targets, "streamed.wav", b"RIFF\xff\xff\xff\xffWAVE" + chunk(b"fmt ", fmt) + b"data\xff\xff\xff\xff" + data)


def aiff_seeds(aiff):
    parts = form_parts(aiff, b"FORM", b"COMM", b"SSND")
    if not parts:
        return
    comm, ssnd, form = parts
    pstr = lambda s: bytes([len(s)]) + s + (b"" if len(s) % 2 else b"\0")
    mark = chunk(b"MARK", struct.pack(">H", 3) + struct.pack(">HI", 1, 0) + pstr(b"Start") + struct.pack(">HI", 2, 800)
                 + pstr(b"Mid") + struct.pack(">HI", 3, 0xFFFFFFFF) + pstr(b""), True)
    comt = chunk(b"COMT", struct.pack(">H", 2) + struct.pack(">IHH", 0, 1, 5) + b"hello\0" + struct.pack(">IHH", 0, 2, 0xFFFF) + b"x", True)
    inst = chunk(b"INST", bytes([60, 0, 0, 127, 0, 127]) + struct.pack(">h", 0) + struct.pack(">hhh", 1, 1, 2) * 2, True)
    id3c = chunk(b"ID3 ", tag(4, [frame(4, b"TIT2", txt("Id"))]), True)
    texts = [chunk(cid, text, True) for cid, text in ((b"NAME", b"Name"), (b"AUTH", b"Auth"), (b"(c) ", b"Copy"), (b"ANNO", b"A1"))]
    targets = ["fuzz_aiff_file", "fuzz_tag_files", "fuzz_audio_file"]
    put(targets, "chunks.aiff", form([chunk(b"COMM", comm, True), mark, comt, inst,
                                      chunk(b"APPL", b"stoc" + pstr(b"x") + bytes(10), True)] + texts
                                     + [chunk(b"SSND", ssnd, True), id3c]))
    put(targets, "mark-count-lies.aiff", form([chunk(b"COMM", comm, True),
                                               chunk(b"MARK", struct.pack(">HHI", 0xFFFF, 1, 0) + b"\xff", True),
                                               chunk(b"SSND", ssnd, True)]))


def mp4_seeds(m4a):
    if not m4a:
        return
    targets = ["fuzz_mov_file", "fuzz_audio_file"]
    try:
        from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.m4a")
            open(path, "wb").write(m4a)
            f = MP4(path)
            f["\xa9nam"] = ["T\u00eftle"]
            f["covr"] = [MP4Cover(PNG, MP4Cover.FORMAT_PNG), MP4Cover(b"\0" * 10, 0)]
            f["----:com.apple.iTunes:MOOD"] = [MP4FreeForm(b"calm"), MP4FreeForm(b"\xff\xfe", dataformat=2)]
            f["----:x:"] = [MP4FreeForm(b"")]
            f["trkn"] = [(3, 12)]
            f["disk"] = [(1, 0)]
            f["tmpo"] = [65535]
            f["cpil"] = True
            f.save()
            put(targets, "items.m4a", read(path))
    except ImportError:
        pass
    # A movie cut inside its track, the user data after it gone.
    at = m4a.find(b"udta")
    if at > 100:
        put(targets, "cut-in-track.m4a", m4a[:at - 24])


def asf_seeds(wma):
    if not wma or len(wma) < 30:
        return
    size = struct.unpack("<Q", wma[16:24])[0]
    if size + 1 >= len(wma):
        return
    out = bytearray(wma[:16384])
    out[16:24] = struct.pack("<Q", size + 1)
    put(["fuzz_wma_reader"], "header-into-data.wma", bytes(out))


mp3 = read(os.path.join(src, "tone.mp3"))
if mp3:
    mp3 = id3_seeds(mp3)
    ape_seeds(mp3)
flac_seeds(read(os.path.join(src, "tone.flac")))
ogg_seeds(read(os.path.join(src, "tone.ogg")))
wave_seeds(read(os.path.join(src, "pcm16.wav")))
aiff_seeds(read(os.path.join(src, "tone.aiff")))
mp4_seeds(read(os.path.join(src, "tone.m4a")))
asf_seeds(read(os.path.join(seeds, "fuzz_wma_reader", "wma2-tags.wma")))

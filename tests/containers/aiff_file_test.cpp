/*
 * Exercises CAiffFile by building AIFF, AIFF-C and AU images byte by byte, storing them in a
 * temporary directory and comparing what Open, Read and Seek report with figures worked out by
 * hand. AsWave is the common yardstick: it converts between the stored big-endian samples and the
 * wave PCM that Read delivers and Write accepts. Writing tests follow the order Open with
 * kOpenCreate, set_format, WriteHeader, Write, and look at the raw bytes once the object is closed
 * or out of scope. The peer tests at the end use ffmpeg, ffprobe and sox both as sources of files
 * and as judges of written ones.
 */
#include "containers/aiff_file.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "containers/riff_file.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"
#include "support/container_fixtures.h"
#include "support/test_support.h"

namespace velmora3 {
namespace {

using test::Pattern;
using test::ReadAll;
using test::ReadEverything;
using test::TempDir;
using test::WriteAll;
using Bytes = std::vector<std::uint8_t>;
using Extended = std::array<std::uint8_t, 10>;

// ---- Small AIFF / AIFF-C / AU builders -----------------------------------

struct Chunk {
  // Written as given, four characters long; PutChunk neither pads nor checks it.
  std::string id;
  Bytes payload;
};

// Uses CAiffFile's own conversion, so the images built here depend on the class under test.
// ExtendedRatesRoundTrip pins that conversion to literal bytes.
Extended Ext(std::uint32_t rate) {
  Extended e;
  CAiffFile::RateToExtended(rate, e.data());
  return e;
}
// Builds an 80-bit extended float from its raw parts, so that values RateToExtended cannot produce
// can be tested. The top bit of the first word is the sign, the rest the exponent plus 0x3FFF, and
// the mantissa keeps its integer bit. 0x400E with mantissa 0xAC44 << 48 has exponent 15 and gives
// 0xAC44 = 44100.
Extended RawExt(std::uint16_t sign_exponent, std::uint64_t mantissa) {
  Bytes b;
  ByteWriter w(&b);
  w.U16be(sign_exponent);
  w.U64be(mantissa);
  Extended e;
  std::copy(b.begin(), b.end(), e.begin());
  return e;
}

struct Aiff {
  // The defaults describe a valid 16-bit stereo file with 100 frames of sound; a test changes just
  // the fields it is about. The type and name are written for "AIFC" alone, so setting them on an
  // "AIFF" form has no effect.
  std::string form_type = "AIFF";  // "AIFC" adds FVER, the type and the name
  bool fver = true;
  std::vector<Chunk> before_comm;
  std::uint16_t channels = 2;
  std::uint16_t bits = 16;
  Extended rate = Ext(44100);
  std::string type = "NONE";
  std::string name = "not compressed ";
  std::optional<std::uint32_t> comm_size;  // a size field that lies
  std::vector<Chunk> between;              // after COMM, before SSND
  // The two 32-bit fields that open SSND. Build also writes offset zero bytes ahead of the sound,
  // so a reader that ignores the offset returns zeros first.
  std::uint32_t offset = 0, block_size = 0;
  // Unset, the size is computed as 8 + offset + sound. Set, it replaces just the size field and
  // the bytes after it stay as they are.
  std::optional<std::uint32_t> ssnd_size;
  Bytes sound = Pattern(400);
  std::vector<Chunk> after;
  bool ssnd = true;
};

// The size field holds the payload size without the pad byte. A 3-byte payload gives a size of 3
// but takes 4 + 4 + 3 + 1 = 12 bytes in the file, so a reader has to round odd sizes up to find
// the next chunk.
void PutChunk(ByteWriter& w, const Chunk& c) {
  w.Text(c.id);
  w.U32be(static_cast<std::uint32_t>(c.payload.size()));
  w.Bytes(c.payload.data(), c.payload.size());
  if (c.payload.size() & 1) w.U8(0);
}

// Lays out the form header, FVER for AIFF-C, before_comm, COMM, between, SSND and after, in that
// order. With the defaults COMM starts at 12, SSND at 38 and the sound at 54, for 454 bytes in
// all; several cases patch single bytes by relying on this layout.
Bytes Build(const Aiff& a) {
  const bool aifc = a.form_type == "AIFC";
  ByteWriter w;
  w.Text("FORM");
  // Placeholder; the real size, the file length less these first 8 bytes, is patched in at offset
  // 4 once everything has been written.
  w.U32be(0);
  w.Text(a.form_type);
  if (aifc && a.fver) PutChunk(w, {"FVER", {0xA2, 0x80, 0x51, 0x40}});
  for (const Chunk& c : a.before_comm) PutChunk(w, c);
  ByteWriter comm;
  comm.U16be(a.channels);
  // The frame count stays 0 in each built file. The opening cases still expect 400 bytes of sound,
  // so the size must come from SSND and not from here.
  comm.U32be(0);
  comm.U16be(a.bits);
  comm.Bytes(a.rate.data(), a.rate.size());
  if (aifc) {
    comm.Text(a.type);
    comm.U8(static_cast<std::uint8_t>(a.name.size()));
    comm.Text(a.name);
    if ((a.name.size() & 1) == 0) comm.U8(0);  // Pascal strings pad to even length
  }
  w.Text("COMM");
  // An overridden size changes this field alone. The body is still written in full, so a wrong
  // size sends the reader to the wrong place for the next chunk.
  w.U32be(a.comm_size.value_or(static_cast<std::uint32_t>(comm.size())));
  w.Bytes(comm.bytes().data(), comm.size());
  for (const Chunk& c : a.between) PutChunk(w, c);
  if (a.ssnd) {
    w.Text("SSND");
    // The 8 counts the offset and block size fields, which belong to the SSND payload.
    w.U32be(a.ssnd_size.value_or(static_cast<std::uint32_t>(8 + a.offset + a.sound.size())));
    w.U32be(a.offset);
    w.U32be(a.block_size);
    w.Zeros(a.offset);
    w.Bytes(a.sound.data(), a.sound.size());
    if (a.sound.size() & 1) w.U8(0);
  }
  for (const Chunk& c : a.after) PutChunk(w, c);
  w.PatchU32be(4, static_cast<std::uint32_t>(w.size() - 8));
  return w.bytes();
}

// An AIFF-C description with the sample size left at 16, the channels at 2 and the rate at 44100.
// Coded types must therefore take their wave sample size from the type and not from COMM.
Aiff Aifc(const std::string& type, const std::string& name = "") {
  Aiff a;
  a.form_type = "AIFC";
  a.type = type;
  a.name = name;
  return a;
}

struct Au {
  // Encoding 3 is 16-bit linear PCM, so the default file has 200 mono samples. Its header is six
  // 32-bit fields, which is where the default offset of 24 comes from.
  std::uint32_t encoding = 3, rate = 8000, channels = 1;
  std::uint32_t offset = 24;
  // The characters ".snd" as a big-endian number.
  std::uint32_t magic = 0x2E736E64;
  Bytes sound = Pattern(400);
};

// An offset above 24 is filled up with zeros, as an annotation would be. One below 24 is written
// as it is while the sound still follows the whole header, which gives a file whose offset points
// into its own fields.
Bytes Build(const Au& a) {
  ByteWriter w;
  w.U32be(a.magic);
  w.U32be(a.offset);
  w.U32be(static_cast<std::uint32_t>(a.sound.size()));
  w.U32be(a.encoding);
  w.U32be(a.rate);
  w.U32be(a.channels);
  if (a.offset > 24) w.Zeros(a.offset - 24);
  w.Bytes(a.sound.data(), a.sound.size());
  return w.bytes();
}

// With the default name each call in the same directory replaces the previous file, so only one
// image exists at a time. The write is checked with EXPECT because ASSERT needs a function
// returning void.
std::string Store(const TempDir& dir, const Bytes& bytes, const std::string& name = "t.aif") {
  std::string path = dir.File(name);
  EXPECT_TRUE(WriteAll(path, bytes));
  return path;
}

std::uint32_t U32beAt(const Bytes& b, std::size_t at) {
  ByteReader r(b.data(), b.size());
  r.Seek(at);
  return r.U32be();
}
std::uint16_t U16beAt(const Bytes& b, std::size_t at) {
  ByteReader r(b.data(), b.size());
  r.Seek(at);
  return r.U16be();
}
std::string TextAt(const Bytes& b, std::size_t at, std::size_t n) {
  // A range that runs past the end yields an empty string, so a file that is too short fails the
  // comparison instead of reading beyond the vector.
  return at + n <= b.size() ? std::string(b.begin() + at, b.begin() + at + n) : "";
}

// Stored PCM as wave PCM: big-endian to little-endian, 8-bit signed to unsigned.
Bytes AsWave(Bytes b, int sample_bytes) {
  // A tail shorter than one sample is left unchanged. The loop bound adds before comparing, so it
  // does not wrap for an empty vector.
  for (std::size_t i = 0; i + sample_bytes <= b.size(); i += sample_bytes) {
    // Flipping the top bit moves signed 8-bit silence, 0, to the unsigned midpoint 0x80. This and
    // the byte reversal undo themselves, so the writing tests use the same function to turn wave
    // PCM into the expected stored bytes.
    if (sample_bytes == 1)
      b[i] ^= 0x80;
    else
      std::reverse(b.begin() + i, b.begin() + i + sample_bytes);
  }
  return b;
}

// ---- Opening -------------------------------------------------------------

struct OpenCase {
  const char* name;
  Bytes file;
  // When this is false the remaining fields keep their defaults and are not compared; the test
  // then checks that the object went back to its closed state.
  bool opens;
  std::uint16_t tag = 0, channels = 0;
  std::uint32_t rate = 0, avg = 0;
  std::uint16_t align = 0, bits = 0;
  // The format bytes beyond the fixed wave fields. For the block codecs here they hold the samples
  // per block, low byte first.
  Bytes extra = {};
  // The size the file object reports, which counts delivered bytes. It differs from the stored
  // size for GSM, where 66 stored bytes become 65.
  std::int64_t data_size = 0;
  int kind = CAiffFile::kKindAiff;
};

std::vector<OpenCase> OpenCases() {
  std::vector<OpenCase> cases;
  // Takes a function that edits a default description, so that each row shows just what differs
  // from a good file. The au lambda below does the same.
  auto aiff = [](auto change) {
    Aiff a;
    change(a);
    return Build(a);
  };
  auto au = [](auto change) {
    Au a;
    change(a);
    return Build(a);
  };
  auto none = [](Aiff&) {};
  cases.push_back({"AIFF 16-bit stereo 44100", aiff(none), true, 1, 2, 44100, 176400, 4, 16, {}, 400});
  cases.push_back({"AIFC NONE in upper case", Build(Aifc("NONE", "not compressed ")), true, 1, 2,
                   44100, 176400, 4, 16, {}, 400});
  // COMM still says 16 bits here, but an A-law sample is one byte: the expected format has 8 bits,
  // alignment 2 and 44100 * 2 = 88200 bytes per second.
  cases.push_back({"AIFC type compared in lower case", Build(Aifc("ALAW")), true, 6, 2, 44100,
                   88200, 2, 8, {}, 400});
  cases.push_back({"AIFC alaw", Build(Aifc("alaw", "ALaw 2:1 ")), true, 6, 2, 44100, 88200, 2, 8, {}, 400});
  cases.push_back({"AIFC ulaw", Build(Aifc("ulaw")), true, 7, 2, 44100, 88200, 2, 8, {}, 400});
  {
    // A stereo packet is 2 * 34 = 68 bytes for 64 frames, so the byte rate is 22050 * 68 / 64 =
    // 23428.125, cut to 23428. In mono at 48000 it is 48000 * 34 / 64 = 25500 exactly.
    Aiff a = Aifc("ima4");
    a.rate = Ext(22050);
    // Packets of 64 frames in 34 bytes per channel.
    cases.push_back({"AIFC ima4 22050 stereo", Build(a), true, 0x0BC9, 2, 22050, 23428, 68, 4,
                     {64, 0}, 400});
    a.rate = Ext(48000);
    a.channels = 1;
    cases.push_back({"AIFC ima4 48000 mono", Build(a), true, 0x0BC9, 1, 48000, 25500, 34, 4,
                     {64, 0}, 400});
  }
  {
    // A wave block of 65 bytes holds 320 samples, written 0x40, 0x01 in the extra bytes. The byte
    // rate is 8000 * 65 / 320 = 1625.
    Aiff a = Aifc("GSM ");
    a.rate = Ext(8000);
    a.channels = 1;
    // 400 bytes hold six pairs of 33-byte frames: six 65-byte blocks.
    cases.push_back({"AIFC GSM 8000", Build(a), true, 0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01}, 390});
    a.channels = 2;
    cases.push_back({"AIFC GSM of two channels", Build(a), false});
  }
  {
    // The rate is divided as well: 22050 / 3 = 7350, so with one byte per sample the byte rate is
    // that of the coded data.
    Aiff a = Aifc("MAC3");
    a.rate = Ext(22050);
    a.channels = 1;
    cases.push_back({"AIFC MACE 3:1 as 8-bit at a third of the rate", Build(a), true, 1, 1, 7350,
                     7350, 1, 8, {}, 400});
  }
  cases.push_back({"AIFC sowt is not a known type", Build(Aifc("sowt")), false});
  cases.push_back({"AIFC fl32 has no wave format", Build(Aifc("fl32")), false});
  cases.push_back({"AIFC g721 has no wave format", Build(Aifc("G721")), false});
  {
    // The same type opens above with FVER in place, so the missing chunk alone causes the refusal.
    Aiff a = Aifc("alaw");
    a.fver = false;
    cases.push_back({"AIFC without FVER", Build(a), false});
  }
  // Sizes 3 and 9 are each followed by a pad byte. A reader that did not step over it would look
  // for the next chunk id one byte early and miss SSND.
  cases.push_back({"chunks between COMM and SSND, one of odd size",
                   aiff([](Aiff& a) {
                     a.between = {{"MARK", Bytes(3, 0)}, {"ANNO", Bytes(9, 'x')}};
                   }),
                   true, 1, 2, 44100, 176400, 4, 16, {}, 400});
  cases.push_back({"sox's comment chunk before COMM",
                   aiff([](Aiff& a) { a.before_comm = {{"COMT", Bytes(25, 1)}}; }), true, 1, 2,
                   44100, 176400, 4, 16, {}, 400});
  {
    Aiff a;
    // The right SSND still follows COMM, yet the file must be refused as soon as sound turns up
    // with no format known for it.
    a.before_comm = {{"SSND", Bytes(16, 0)}};
    cases.push_back({"sound before COMM", Build(a), false});
    a.before_comm = {{"COMT", Bytes(25, 1)}};
    Bytes b = Build(a);
    // The COMT chunk starts at 12, so 16 is the high byte of its big-endian size, which becomes
    // 0x7F000019.
    b[16] = 0x7F;  // the comment's size now runs past the end of the file
    cases.push_back({"chunk before COMM past the end of the file", b, false});
  }
  // A plain COMM body is 2 + 4 + 2 + 10 = 18 bytes. The body written here is still that long; just
  // the size field says 20.
  cases.push_back({"AIFF COMM of 20 bytes", aiff([](Aiff& a) { a.comm_size = 20; }), false});
  {
    Aiff a = Aifc("alaw");
    // Those 18 bytes end with the sample rate, so nothing is left for the compression type that
    // AIFF-C needs.
    a.comm_size = 18;
    cases.push_back({"AIFC COMM too short for its type", Build(a), false});
    // Still positive as a signed 32-bit number, so the refusal has to come from comparing with the
    // file length and not from a sign check.
    a.comm_size = 0x7FFFFFF0;
    cases.push_back({"AIFC COMM past the end of the file", Build(a), false});
  }
  cases.push_back({"not an AIFF form", aiff([](Aiff& a) { a.form_type = "AIFX"; }), false});
  cases.push_back({"no SSND", aiff([](Aiff& a) { a.ssnd = false; }), false});
  cases.push_back({"SSND with a block size", aiff([](Aiff& a) { a.block_size = 4096; }), false});
  cases.push_back({"SSND offset skips its bytes", aiff([](Aiff& a) { a.offset = 4; }), true, 1, 2,
                   44100, 176400, 4, 16, {}, 400});
  // The size of 12 covers the two fields and the 4 skipped bytes exactly. An empty sound is valid:
  // the file opens with its format and a data size of 0.
  cases.push_back({"SSND offset reaching the end of the file: no sound",
                   aiff([](Aiff& a) { a.offset = 4, a.ssnd_size = 12, a.sound = {}; }), true, 1, 2,
                   44100, 176400, 4, 16, {}, 0});
  {
    Aiff a;
    Bytes b = Build(a);
    b[b.size() - 400 - 8 + 3] = 0xF0;  // SSND offset low byte: 240 bytes, more than are left
    // With this byte set too, the field reads 0x01F0 = 496, while just 400 bytes follow the SSND
    // fields.
    b[b.size() - 400 - 8 + 2] = 0x01;
    cases.push_back({"SSND offset beyond the file", b, false});
  }
  // The ID3 chunk after the sound is counted in, header and payload: 400 + 8 + 10 = 418.
  cases.push_back({"SSND size 0: sound to the end of the file",
                   aiff([](Aiff& a) { a.ssnd_size = 0, a.after = {{"ID3 ", Bytes(10, 0)}}; }), true,
                   1, 2, 44100, 176400, 4, 16, {}, 418});
  cases.push_back({"SSND larger than the file is cut to it",
                   aiff([](Aiff& a) { a.ssnd_size = 100000; }), true, 1, 2, 44100, 176400, 4, 16,
                   {}, 400});
  cases.push_back({"SSND size leaves data after it unread",
                   aiff([](Aiff& a) { a.after = {{"ID3 ", Bytes(10, 0)}}; }), true, 1, 2, 44100,
                   176400, 4, 16, {}, 400});
  // The format reports the container size of 16 bits, not the 12 that COMM gives, so alignment and
  // byte rate match ordinary 16-bit sound.
  cases.push_back({"12-bit samples take two bytes", aiff([](Aiff& a) { a.bits = 12; }), true, 1, 2,
                   44100, 176400, 4, 16, {}, 400});
  cases.push_back({"sample size 0", aiff([](Aiff& a) { a.bits = 0; }), false});
  cases.push_back({"sample size 40", aiff([](Aiff& a) { a.bits = 40; }), false});
  cases.push_back({"no channels", aiff([](Aiff& a) { a.channels = 0; }), false});
  // 20000 channels of 4 bytes make frames of 80000 bytes, more than the 16-bit block alignment can
  // hold.
  cases.push_back({"frames too wide for a block alignment",
                   aiff([](Aiff& a) { a.channels = 20000, a.bits = 32; }), false});
  // Sample rates: zero, below one, negative, infinite, NaN, past 32 bits, and
  // a byte rate past 32 bits all fail; fractions are truncated.
  struct RateCase {
    const char* name;
    Extended rate;
    bool opens;
    std::uint32_t value;
  } const rates[] = {
      {"rate 0", RawExt(0, 0), false, 0},
      {"rate 0.5", RawExt(0x3FFE, 0x8000000000000000ull), false, 0},
      {"rate -44100", RawExt(0xC00E, 0xAC44000000000000ull), false, 0},
      {"rate infinite", RawExt(0x7FFF, 0x8000000000000000ull), false, 0},
      {"rate NaN", RawExt(0x7FFF, 0xC000000000000001ull), false, 0},
      {"rate 2^40", RawExt(0x4027, 0x8000000000000000ull), false, 0},
      {"rate 2^31: byte rate past 32 bits", RawExt(0x401E, 0x8000000000000000ull), false, 0},
      {"rate 44100.75", RawExt(0x400E, 0xAC44C00000000000ull), true, 44100},
      {"rate 8000 unnormalised", RawExt(0x4013, 0x00FA000000000000ull), true, 8000},
  };
  // The exponent is the first word less 0x3FFF. 0x4027 gives 2^40, and 0x401E gives 2^31, which
  // fits 32 bits but not after multiplying by the 4-byte frame. The unnormalised row has leading
  // zero bits in its mantissa: 0x00FA = 250 scaled by 2^5 still has to read as 8000.
  for (const RateCase& r : rates) {
    Aiff a;
    a.rate = r.rate;
    if (r.opens)
      cases.push_back({r.name, Build(a), true, 1, 2, r.value, r.value * 4, 4, 16, {}, 400});
    else
      cases.push_back({r.name, Build(a), false});
  }
  // AU files.
  const int au_kind = CAiffFile::kKindAu;
  cases.push_back({".snd 16-bit mono 8000", au([](Au&) {}), true, 1, 1, 8000, 16000, 2, 16, {}, 400, au_kind});
  // The 16 bytes between the 24-byte header and offset 40 must be skipped and not counted as
  // sound.
  cases.push_back({".snd with an annotation", au([](Au& a) { a.offset = 40; }), true, 1, 1, 8000,
                   16000, 2, 16, {}, 400, au_kind});
  // The encoding number alone decides the wave format in these rows: 1 is u-law, 2 to 5 are linear
  // PCM of 8, 16, 24 and 32 bits, and 27 is A-law.
  cases.push_back({".snd u-law", au([](Au& a) { a.encoding = 1; }), true, 7, 1, 8000, 8000, 1, 8, {}, 400, au_kind});
  cases.push_back({".snd A-law", au([](Au& a) { a.encoding = 27; }), true, 6, 1, 8000, 8000, 1, 8, {}, 400, au_kind});
  cases.push_back({".snd 8-bit", au([](Au& a) { a.encoding = 2; }), true, 1, 1, 8000, 8000, 1, 8, {}, 400, au_kind});
  cases.push_back({".snd 24-bit stereo", au([](Au& a) { a.encoding = 4, a.channels = 2; }), true, 1,
                   2, 8000, 48000, 6, 24, {}, 400, au_kind});
  cases.push_back({".snd 32-bit", au([](Au& a) { a.encoding = 5; }), true, 1, 1, 8000, 32000, 4, 32, {}, 400, au_kind});
  // The upper half of the field is ignored: 0x00010002 counts as 2 channels, so the alignment is 4
  // bytes.
  cases.push_back({".snd channels from the low 16 bits",
                   au([](Au& a) { a.channels = 0x00010002; }), true, 1, 2, 8000, 32000, 4, 16, {}, 400, au_kind});
  // Unlike AIFF-C, where a type with no wave format makes Open fail, an AU file in this state
  // opens with a zeroed format. Its kind and data size are still set, so callers must check the
  // tag and not rely on Open alone.
  cases.push_back({".snd G.721 opens with no wave format", au([](Au& a) { a.encoding = 23; }), true,
                   0, 0, 0, 0, 0, 0, {}, 400, au_kind});
  cases.push_back({".snd float opens with no wave format", au([](Au& a) { a.encoding = 6; }), true,
                   0, 0, 0, 0, 0, 0, {}, 400, au_kind});
  cases.push_back({".snd rate 0 opens with no wave format", au([](Au& a) { a.rate = 0; }), true, 0,
                   0, 0, 0, 0, 0, {}, 400, au_kind});
  // The header takes 24 bytes, so an offset of 8 would make its own fields part of the sound.
  cases.push_back({".snd data offset inside the header", au([](Au& a) { a.offset = 8; }), false});
  {
    Bytes b = Build(Au{});
    // The high byte of the big-endian offset, which turns 24 into 0x10000018.
    b[4] = 0x10;  // data offset far past the end of the file
    cases.push_back({".snd data offset past the end of the file", b, false});
  }
  cases.push_back({"no .snd magic", au([](Au& a) { a.magic = 0x2E736E65; }), false});
  cases.push_back({"empty file", Bytes{}, false});
  cases.push_back({"FORM header only", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, false});
  return cases;
}

TEST(AiffFile, OpenCases) {
  TempDir dir;
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    std::string path = Store(dir, c.file);
    CAiffFile f;
    ASSERT_EQ(f.Open(path, kOpenRead, 0), c.opens);
    // A failed Open must not leave parts of a parsed header behind: the format and kind are back
    // at their empty values.
    if (!c.opens) {
      EXPECT_FALSE(f.is_open());
      EXPECT_EQ(f.format().tag, 0);
      EXPECT_EQ(f.file_kind(), CAiffFile::kKindNone);
      continue;
    }
    const WaveFormat& w = f.format();
    EXPECT_EQ(w.tag, c.tag);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.samplesPerSec, c.rate);
    EXPECT_EQ(w.avgBytesPerSec, c.avg);
    EXPECT_EQ(w.blockAlign, c.align);
    EXPECT_EQ(w.bitsPerSample, c.bits);
    EXPECT_EQ(w.extra, c.extra);
    EXPECT_EQ(f.file_kind(), c.kind);
    EXPECT_EQ(f.data_size(), c.data_size);
    EXPECT_EQ(f.position(), 0);
    // Holds for the cut and run-to-the-end cases too: the sound may never reach beyond the stored
    // image.
    EXPECT_LE(f.data_offset() + f.data_size(), static_cast<std::int64_t>(c.file.size()));
    // Reading delivers whole samples, not whole frames. The 24-bit stereo file has 400 bytes, and
    // 400 % 3 = 1, so 399 come out although a frame is 6 bytes. Formats with fewer than 8 bits, or
    // none, count as one byte and lose nothing.
    EXPECT_EQ(static_cast<std::int64_t>(ReadEverything(f).size()),
              c.data_size - c.data_size % std::max<int>(1, (w.bitsPerSample + 7) / 8));
  }
}

// Every cut of a good file either fails to open or reads only what it holds.
TEST(AiffFile, TruncatedFilesNeverReadPastTheirEnd) {
  TempDir dir;
  const Bytes files[] = {Build(Aifc("alaw", "ALaw 2:1 ")), Build(Au{})};
  for (const Bytes& whole : files) {
    // The odd step makes cuts fall inside chunk ids, size fields and 16-bit samples as well as
    // between them.
    for (std::size_t n = 0; n < whole.size(); n += 7) {
      SCOPED_TRACE(n);
      Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      std::string path = Store(dir, cut);
      CAiffFile f;
      if (!f.Open(path, kOpenRead, 0)) continue;
      EXPECT_LE(f.data_offset() + f.data_size(), static_cast<std::int64_t>(n));
      // PCM loses an incomplete last sample, so the 16-bit AU file may read one byte less than its
      // data size. A-law comes out byte for byte.
      const int sample = f.format().tag == 1 ? f.format().bitsPerSample / 8 : 1;
      EXPECT_EQ(static_cast<std::int64_t>(ReadEverything(f).size()),
                f.data_size() - f.data_size() % sample);
    }
  }
}

// Fixes both directions of the conversion to literal bytes. For 8000 the exponent is 0x400B -
// 0x3FFF = 12 and the top mantissa word is 8000 shifted left by 3, 0xFA00; the largest 32-bit rate
// shows that no low bit is dropped.
TEST(AiffFile, ExtendedRatesRoundTrip) {
  struct Case {
    std::uint32_t rate;
    Extended bytes;
  } const cases[] = {
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFFu, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(Ext(c.rate), c.bytes);
    std::uint32_t back = 0;
    EXPECT_TRUE(CAiffFile::ExtendedToRate(c.bytes.data(), &back));
    EXPECT_EQ(back, c.rate);
  }
  // Zero has no leading one bit to shift into place, so it is stored as ten zero bytes and not as
  // an exponent with an empty mantissa.
  EXPECT_EQ(Ext(0), Extended{});
}

// ---- Reading -------------------------------------------------------------

// Stored PCM comes out as wave PCM for every sample size, from AIFF and AU;
// coded data comes out as stored.
TEST(AiffFile, ReadDeliversWavePcm) {
  TempDir dir;
  // 480 divides by 1, 2, 3 and 4, and by the stereo frame sizes too, so no sample size loses a
  // tail and the whole buffer can be compared.
  const Bytes sound = Pattern(480, 3);
  struct Case {
    const char* name;
    Bytes file;
    // The MACE row is 0 although OpenCases shows a MACE type described as 8-bit PCM. Its bytes are
    // coded data, so the sign flip must depend on the stored type and not on the wave tag alone.
    int sample_bytes;  // 0: unchanged
  } const cases[] = {
      {"AIFF 8-bit", Build([&] { Aiff a; a.bits = 8; a.sound = sound; return a; }()), 1},
      {"AIFF 16-bit", Build([&] { Aiff a; a.sound = sound; return a; }()), 2},
      {"AIFF 24-bit", Build([&] { Aiff a; a.bits = 24; a.sound = sound; return a; }()), 3},
      {"AIFF 32-bit", Build([&] { Aiff a; a.bits = 32; a.sound = sound; return a; }()), 4},
      {"AIFC NONE 24-bit", Build([&] { Aiff a = Aifc("NONE"); a.bits = 24; a.sound = sound; return a; }()), 3},
      {"AIFC alaw", Build([&] { Aiff a = Aifc("alaw"); a.sound = sound; return a; }()), 0},
      {"AIFC MACE", Build([&] { Aiff a = Aifc("MAC6"); a.sound = sound; return a; }()), 0},
      {"AU 8-bit", Build([&] { Au a; a.encoding = 2; a.sound = sound; return a; }()), 1},
      {"AU 16-bit", Build([&] { Au a; a.sound = sound; return a; }()), 2},
      {"AU 24-bit", Build([&] { Au a; a.encoding = 4; a.sound = sound; return a; }()), 3},
      {"AU u-law", Build([&] { Au a; a.encoding = 1; a.sound = sound; return a; }()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAiffFile f;
    ASSERT_TRUE(f.Open(Store(dir, c.file), kOpenRead, 0));
    EXPECT_EQ(ReadEverything(f), c.sample_bytes ? AsWave(sound, c.sample_bytes) : sound);
  }
}

// Reads of converted PCM keep to whole samples, so the next read starts on one.
TEST(AiffFile, PcmReadsAreCutToWholeSamples) {
  TempDir dir;
  Aiff a;
  a.bits = 24;
  a.channels = 1;
  a.sound = Pattern(30);
  CAiffFile f;
  ASSERT_TRUE(f.Open(Store(dir, Build(a)), kOpenRead, 0));
  Bytes buf(16);
  // Less than one 3-byte sample gives nothing and leaves the position at 0, so a caller that keeps
  // asking for 2 bytes never gets ahead.
  EXPECT_EQ(f.Read(buf.data(), 2), 0);
  EXPECT_EQ(f.Read(buf.data(), 7), 6);
  EXPECT_EQ(f.position(), 6);
  // The request of 16 is cut to five samples, 15 bytes, although 24 bytes are left to read.
  EXPECT_EQ(f.Read(buf.data(), 16), 15);
  Bytes expected = AsWave(Pattern(30), 3);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 15, expected.begin() + 6));
}

TEST(AiffFile, SeekRoundsToTheBlockAndCountsFromTheSound) {
  TempDir dir;
  Aiff a;
  // Six skipped bytes put the sound at 60, so a seek that counted from the start of SSND's data
  // instead would land on the wrong bytes.
  a.offset = 6;
  a.sound = Pattern(400);
  Bytes file = Build(a);
  CAiffFile f;
  ASSERT_TRUE(f.Open(Store(dir, file), kOpenRead, 0));
  // The file length. Nothing follows the sound in this image, so the end of the file is also the
  // end of the sound.
  const std::int64_t end = static_cast<std::int64_t>(file.size());
  struct Step {
    std::int64_t offset;
    int origin;
    // The result is the distance moved after rounding to the 4-byte frame, not the new position:
    // 50 from the current place returns 48 and lands on 148. -3 rounds toward zero to 0. A refused
    // seek also returns 0 and leaves the position alone, so the position is needed to tell them
    // apart.
    std::int64_t result, position;
  } const steps[] = {
      {103, kSeekData, 100, 100},
      {-3, kSeekCurrent, 0, 100},
      {50, kSeekCurrent, 48, 148},
      {-8, kSeekEnd, -8, end - 8 - f.data_offset()},
      {-1000, kSeekCurrent, 0, end - 8 - f.data_offset()},  // before the sound: refused
      {4, 9, 0, end - 8 - f.data_offset()},                 // unknown origin
      {0, kSeekData, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
    EXPECT_EQ(f.Seek(s.offset, s.origin), s.result);
    EXPECT_EQ(f.position(), s.position);
  }
  // Reads back real bytes, since position() alone would not show that the underlying file was
  // moved as well.
  ASSERT_EQ(f.Seek(100, kSeekData), 100);
  Bytes buf(4);
  ASSERT_EQ(f.Read(buf.data(), 4), 4);
  EXPECT_EQ(buf, AsWave(Bytes(a.sound.begin() + 100, a.sound.begin() + 104), 2));
}

// ---- Writing -------------------------------------------------------------

TEST(AiffFile, CreatedFileGetsItsSizes) {
  TempDir dir;
  std::string path = dir.File("out.aifc");
  const Bytes pcm = Pattern(1000, 9);
  {
    CAiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    // Creating the file fixes no layout yet; the sound gets its place when WriteHeader runs.
    EXPECT_EQ(f.data_offset(), 0);
    f.set_format(WaveFormat::Pcm(44100, 2, 16));
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(f.file_kind(), CAiffFile::kKindAiff);
    // Two calls, so that the sizes must add up over several writes and not reflect just the last
    // one.
    EXPECT_EQ(f.Write(pcm.data(), 600), 600);
    EXPECT_EQ(f.Write(pcm.data() + 600, 400), 400);
    EXPECT_EQ(f.data_size(), 1000);
    EXPECT_EQ(f.position(), 1000);
  }
  // Read only after the object has gone out of scope, so that sizes filled in on closing are in
  // the file.
  Bytes b = ReadAll(path);
  EXPECT_EQ(TextAt(b, 0, 4), "FORM");
  EXPECT_EQ(U32beAt(b, 4), b.size() - 8);
  EXPECT_EQ(TextAt(b, 8, 4), "AIFC");
  EXPECT_EQ(TextAt(b, 12, 4), "FVER");
  EXPECT_EQ(U32beAt(b, 16), 4u);
  EXPECT_EQ(U32beAt(b, 20), 0xA2805140u);
  EXPECT_EQ(TextAt(b, 24, 4), "COMM");
  // 18 fixed bytes, 4 for the type, and 16 for the name: its count byte and 15 characters. COMM's
  // body starts at 32, so SSND follows at 70.
  EXPECT_EQ(U32beAt(b, 28), 38u);
  EXPECT_EQ(U16beAt(b, 32), 2);          // channels
  // 1000 bytes at 4 bytes per stereo frame.
  EXPECT_EQ(U32beAt(b, 34), 250u);       // sample frames
  EXPECT_EQ(U16beAt(b, 38), 16);         // sample size
  const Extended rate = Ext(44100);
  EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 50), Bytes(rate.begin(), rate.end()));
  EXPECT_EQ(TextAt(b, 50, 4), "NONE");
  EXPECT_EQ(b[54], 15);
  EXPECT_EQ(TextAt(b, 55, 15), "not compressed ");
  EXPECT_EQ(TextAt(b, 70, 4), "SSND");
  // The sound plus the two 32-bit fields checked next. They end at 86, where the samples start.
  EXPECT_EQ(U32beAt(b, 74), 1008u);
  EXPECT_EQ(U32beAt(b, 78), 0u);
  EXPECT_EQ(U32beAt(b, 82), 0u);
  ASSERT_EQ(b.size(), 86u + 1000u);
  EXPECT_EQ(Bytes(b.begin() + 86, b.end()), AsWave(pcm, 2));
}

// The type, name and COMM of each format that has an AIFF-C type; a name of
// even length gets a pad byte inside COMM, so that the Pascal string and
// every chunk stay even.
TEST(AiffFile, WrittenTypesAndNames) {
  TempDir dir;
  // Fills in just what the writer needs for coded formats. The alignment of 1 lets the 12 bytes of
  // the default write count as whole blocks for each of them; the GSM row writes whole 65-byte
  // blocks.
  auto coded = [](std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    WaveFormat w;
    w.tag = tag, w.channels = channels, w.samplesPerSec = rate, w.bitsPerSample = bits;
    w.blockAlign = 1;
    return w;
  };
  struct Case {
    const char* name;
    WaveFormat format;
    std::string type, label;
    // The value in COMM. Coded types say 16 whatever the wave format holds (8, 4 or 0 here), while
    // PCM gives its own size.
    std::uint16_t sample_size;
    // Bytes passed to Write and bytes found in SSND. They differ for GSM: two 65-byte blocks
    // become four 33-byte frames, 132 bytes.
    std::size_t written = 12, stored = 12;
  } const cases[] = {
      {"PCM 16", WaveFormat::Pcm(44100, 2, 16), "NONE", "not compressed ", 16},
      {"PCM 24 extensible", WaveFormat::Pcm(48000, 2, 24, 3), "NONE", "not compressed ", 24},
      {"PCM 8", WaveFormat::Pcm(8000, 1, 8), "NONE", "not compressed ", 8},
      {"A-law", coded(6, 1, 8000, 8), "alaw", "ALaw 2:1 ", 16},
      {"u-law", coded(7, 1, 8000, 8), "ulaw", "\xB5Law 2:1 ", 16},
      {"GSM", coded(0x31, 1, 8000, 0), "GSM ", "GSM", 16, 130, 132},  // two blocks, four frames
      {"QuickTime IMA", coded(0x0BC9, 2, 22050, 4), "ima4", "IMA 16 bit 4-to-1 bi", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("types.aifc");
    {
      CAiffFile f;
      ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
      f.set_format(c.format);
      ASSERT_TRUE(f.WriteHeader());
      Bytes data(c.written, 0);
      EXPECT_EQ(f.Write(data.data(), static_cast<std::int32_t>(c.written)),
                static_cast<std::int32_t>(c.written));
    }
    Bytes b = ReadAll(path);
    // 23 is the 18 fixed bytes, the type and the count byte. The "| 1" adds the pad for a name of
    // even length: the 20 characters of the IMA name take 21 bytes, so COMM is 44, while "GSM"
    // stays at 3 and gives 26.
    const std::uint32_t comm_size = 23 + static_cast<std::uint32_t>(c.label.size() | 1);
    EXPECT_EQ(U32beAt(b, 28), comm_size);
    EXPECT_EQ(U16beAt(b, 38), c.sample_size);
    EXPECT_EQ(TextAt(b, 50, 4), c.type);
    EXPECT_EQ(b[54], c.label.size());
    EXPECT_EQ(TextAt(b, 55, c.label.size()), c.label);
    // COMM's body starts at 32, after 12 bytes of form header, 12 of FVER and 8 of chunk header.
    const std::size_t ssnd = 32 + comm_size;
    EXPECT_EQ(TextAt(b, ssnd, 4), "SSND");
    EXPECT_EQ(U32beAt(b, ssnd + 4), 8 + c.stored);
    EXPECT_EQ(b.size(), ssnd + 16 + c.stored);
    // What we write opens again with the same shape.
    CAiffFile back;
    ASSERT_TRUE(back.Open(path, kOpenRead, 0));
    // Compares the effective tag, because an extensible PCM format need not come back with the
    // same outer tag.
    EXPECT_EQ(back.format().EffectiveTag(), c.format.EffectiveTag());
    EXPECT_EQ(back.format().channels, c.format.channels);
    EXPECT_EQ(back.format().samplesPerSec, c.format.samplesPerSec);
    // Counts in wave blocks again, so the GSM file reports the 130 bytes written and not the 132
    // stored.
    EXPECT_EQ(back.data_size(), static_cast<std::int64_t>(c.written));
  }
}

TEST(AiffFile, OddSoundGetsASpacePadByte) {
  TempDir dir;
  std::string path = dir.File("odd.aifc");
  {
    CAiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    WaveFormat w;
    w.tag = 6, w.channels = 1, w.samplesPerSec = 8000, w.bitsPerSample = 8, w.blockAlign = 1;
    f.set_format(w);
    ASSERT_TRUE(f.WriteHeader());
    Bytes data = Pattern(1001);
    ASSERT_EQ(f.Write(data.data(), 1001), 1001);
  }
  Bytes b = ReadAll(path);
  // The pad is a space, unlike the zero used by PutChunk above. The FORM size includes it, but
  // SSND's size does not: 8 + 1001 = 1009.
  EXPECT_EQ(b.back(), ' ');
  EXPECT_EQ(U32beAt(b, 4), b.size() - 8);
  EXPECT_EQ(U32beAt(b, 34), 1001u);          // frames
  EXPECT_EQ(TextAt(b, 64, 4), "SSND");  // COMM of "ALaw 2:1 " is 32 bytes
  EXPECT_EQ(U32beAt(b, 68), 1009u);
}

// What Write refuses leaves nothing behind: formats without an AIFF-C type,
// sound before the header, split PCM samples.
TEST(AiffFile, RefusedWritesWriteNothing) {
  TempDir dir;
  WaveFormat mp3;
  mp3.tag = 0x55, mp3.channels = 2, mp3.samplesPerSec = 44100, mp3.blockAlign = 1;
  const Bytes data = Pattern(64);
  WaveFormat gsm_stereo;  // GSM 6.10 blocks hold one channel
  gsm_stereo.tag = 0x31, gsm_stereo.channels = 2, gsm_stereo.samplesPerSec = 8000, gsm_stereo.blockAlign = 65;
  for (const WaveFormat& w : {mp3, gsm_stereo, WaveFormat::Pcm(44100, 2, 32, 0, /*floating=*/true)}) {
    SCOPED_TRACE(w.tag);
    std::string path = dir.File("refused.aifc");
    {
      CAiffFile f;
      ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
      f.set_format(w);
      EXPECT_FALSE(f.WriteHeader());
      EXPECT_EQ(f.compression_code(), CAiffFile::kNoType);
      // Once WriteHeader has failed nothing may reach the file, even though it is open for
      // writing.
      EXPECT_EQ(f.Write(data.data(), 64), 0);
    }
    // Open has already created the file, so it exists but must still be empty.
    EXPECT_TRUE(ReadAll(path).empty());
  }
  std::string path = dir.File("early.aifc");
  CAiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
  f.set_format(WaveFormat::Pcm(44100, 2, 24));
  // The size itself is fine, two frames of 6 bytes; just the missing header makes Write refuse it.
  EXPECT_EQ(f.Write(data.data(), 12), 0);  // before the header
  ASSERT_TRUE(f.WriteHeader());
  EXPECT_FALSE(f.WriteHeader());             // once only
  // Write refuses an uneven request as a whole, where Read cuts it down to whole samples. Taking
  // 12 of the 13 bytes would go against that rule.
  EXPECT_EQ(f.Write(data.data(), 13), 0);    // 13 bytes of 3-byte samples
  EXPECT_EQ(f.Write(data.data(), 12), 12);
  // The create mode does not read, so the call must return before it touches the null buffer.
  EXPECT_EQ(f.Read(nullptr, 4), 0);
  EXPECT_EQ(f.Seek(0, kSeekData), 0);        // not with access 3
  f.Close();
  EXPECT_EQ(f.Write(data.data(), 12), 0);
  // The length proves that one header and one write of 12 bytes landed, and that the refused calls
  // left no trace.
  EXPECT_EQ(ReadAll(path).size(), 70u + 16u + 12u);
}

// PCM of every size goes in as wave PCM and comes back as it went in.
TEST(AiffFile, PcmRoundTripsEverySampleSize) {
  TempDir dir;
  // 240 bytes are whole stereo frames for each size tested: 120, 60, 40 and 30 frames.
  const Bytes pcm = Pattern(240, 5);
  for (std::uint16_t bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    std::string path = dir.File("round.aifc");
    {
      CAiffFile f;
      ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
      f.set_format(WaveFormat::Pcm(48000, 2, bits));
      ASSERT_TRUE(f.WriteHeader());
      ASSERT_EQ(f.Write(pcm.data(), 240), 240);
    }
    Bytes b = ReadAll(path);
    EXPECT_EQ(U32beAt(b, 34), 240u / (2u * bits / 8u));
    // PCM of all four sizes gets the same name and so the same 38-byte COMM, which keeps the sound
    // at 86.
    EXPECT_EQ(Bytes(b.begin() + 86, b.end()), AsWave(pcm, bits / 8));
    CAiffFile back;
    ASSERT_TRUE(back.Open(path, kOpenRead, 0));
    EXPECT_EQ(back.format().bitsPerSample, bits);
    EXPECT_EQ(ReadEverything(back), pcm);
  }
}

// GSM frames (33 bytes, signature 0xD) come out as the 65-byte blocks of two
// frames and go back in as the same frames; positions count blocks.
TEST(AiffFile, GsmFramesAndBlocksRoundTrip) {
  TempDir dir;
  Bytes frames = Pattern(33 * 4, 21);
  // The first four bits of each frame are the signature. Two frames of 264 bits less their
  // signatures make 520 bits, exactly 65 bytes, so a block has no room for them. The writer has to
  // put 0xD back, and the frames compare equal at the end only if they started with it.
  for (std::size_t f = 0; f < frames.size(); f += 33) frames[f] = static_cast<std::uint8_t>(0xD0 | (frames[f] & 0x0F));
  Aiff a = Aifc("GSM ", "GSM");
  a.channels = 1;
  a.rate = Ext(8000);
  a.sound = frames;
  // Adds 33 zero bytes, a fifth frame. Blocks need pairs, so 165 bytes give two blocks and the
  // data size stays at 130.
  a.sound.resize(frames.size() + 33);  // a last single frame is not handed out
  CAiffFile in;
  ASSERT_TRUE(in.Open(Store(dir, Build(a)), kOpenRead, 0));
  EXPECT_EQ(in.data_size(), 130);
  Bytes buf(200);
  // A block is handed out whole or not at all.
  EXPECT_EQ(in.Read(buf.data(), 64), 0);  // less than a block
  const Bytes blocks = ReadEverything(in);
  ASSERT_EQ(blocks.size(), 130u);
  // Seeks round down to the start of a block, counted in 65-byte blocks although the file holds 66
  // bytes for each.
  EXPECT_EQ(in.Seek(100, kSeekData), 65);
  EXPECT_EQ(in.position(), 65);
  EXPECT_EQ(ReadEverything(in), Bytes(blocks.begin() + 65, blocks.end()));
  // The end is that of the last whole block: 130 - 65 = 65, the unpaired fifth frame not counted.
  EXPECT_EQ(in.Seek(-65, kSeekEnd), -65);
  EXPECT_EQ(in.position(), 65);

  std::string path = dir.File("gsm.aifc");
  {
    CAiffFile out;
    ASSERT_TRUE(out.Open(path, kOpenCreate, 0));
    out.set_format(in.format());
    ASSERT_TRUE(out.WriteHeader());
    // Less than one block is refused, since a single frame cannot be split off from it.
    EXPECT_EQ(out.Write(blocks.data(), 64), 0);
    EXPECT_EQ(out.Write(blocks.data(), 130), 130);
    EXPECT_EQ(out.data_size(), 130);
  }
  Bytes b = ReadAll(path);
  // 130 bytes are two blocks of two frames each. COMM counts these coded frames and not the 640
  // samples they decode to.
  EXPECT_EQ(U32beAt(b, 34), 4u);  // sample frames: GSM frames
  EXPECT_EQ(TextAt(b, 58, 4), "SSND");  // COMM of "GSM" is 26 bytes
  EXPECT_EQ(U32beAt(b, 62), 8u + 132u);
  EXPECT_EQ(Bytes(b.begin() + 74, b.end()), frames);
}

// The FORM size is 32 bits: a write that would take the file past it is
// refused whole (the file stays describable), one that fits is taken.
TEST(AiffFile, RefusesWritesPastTheFormSizeLimit) {
  TempDir dir;
  std::string path = dir.File("big.aifc");
  CAiffFile f;
  ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
  f.set_format(WaveFormat::Pcm(44100, 2, 16));
  ASSERT_TRUE(f.WriteHeader());
  const Bytes data = Pattern(16);
  // Grow the file sparsely, as if gigabytes had been written behind the header.
  const std::uintmax_t fits = 0xFFFFFFFFull + 8 - 1 - 1024;
  // The FORM size is the file length less 8, so the limit is a length of 0xFFFFFFFF + 8. This
  // length stays 1025 below it, and 16 more bytes still fit.
  std::filesystem::resize_file(path, fits);
  EXPECT_EQ(f.Write(data.data(), 16), 16);
  const std::uintmax_t too_big = 0xFFFFFFFFull + 8 + 2;
  std::filesystem::resize_file(path, too_big);
  // The object has written just 16 bytes of sound by itself, so the refusal must come from the
  // actual length of the file and not from its own byte count.
  EXPECT_EQ(f.Write(data.data(), 16), 0);
  EXPECT_EQ(std::filesystem::file_size(path), too_big);
  // Closed before removal because some platforms do not delete a file that is still open.
  f.Close();
  std::filesystem::remove(path);
}

// Access 2 writes over the sound of an existing file and leaves its header.
TEST(AiffFile, ReadWriteOpenOverwritesSoundAndKeepsTheHeader) {
  TempDir dir;
  Aiff a;
  const Bytes original = Build(a);
  std::string path = Store(dir, original);
  {
    CAiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenReadWrite, 0));
    ASSERT_EQ(f.Seek(8, kSeekData), 8);
    // Two little-endian samples, which must be found in the file as 2, 1, 4, 3.
    Bytes pcm = {1, 2, 3, 4};
    ASSERT_EQ(f.Write(pcm.data(), 4), 4);
    // The write stays inside the existing sound, so the size does not grow.
    EXPECT_EQ(f.data_size(), 400);
  }
  Bytes b = ReadAll(path);
  ASSERT_EQ(b.size(), original.size());
  const std::size_t sound = original.size() - 400;
  // The whole header is compared, including the frame count of 0 that Build leaves, so closing
  // after an overwrite must not fill that in.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + sound), Bytes(original.begin(), original.begin() + sound));
  EXPECT_EQ(Bytes(b.begin() + sound + 8, b.begin() + sound + 12), (Bytes{2, 1, 4, 3}));
}

TEST(AiffFile, ShareModes) {
  EXPECT_EQ(AiffFileShare(0), platform::kShareExclusive);
  EXPECT_EQ(AiffFileShare(0x10), platform::kShareDenyRead);
  for (int s : {0x20, 0x30, 0x40}) EXPECT_EQ(AiffFileShare(s), platform::kShareDenyNone);
  TempDir dir;
  std::string path = Store(dir, Build(Aiff{}));
  CAiffFile a, b;
  ASSERT_TRUE(a.Open(path, kOpenRead, 0));
  // Asking to share everything does not help the second open: share mode 0 of the first one shuts
  // out other readers too.
  EXPECT_FALSE(b.Open(path, kOpenRead, 0x40));  // the first open shares nothing
  a.Close();
  EXPECT_TRUE(b.Open(path, kOpenRead, 0x40));
  // The other object still holds the file but denies nothing, so the refusal comes from the mode
  // value itself.
  EXPECT_FALSE(a.Open(path, kOpenRead, 0x50));  // not a share mode
}

TEST(AiffFile, OpenClosesThePreviousFileAndFailsCleanly) {
  TempDir dir;
  std::string good = Store(dir, Build(Aiff{}), "good.aif");
  std::string bad = Store(dir, Bytes(100, 'x'), "bad.aif");
  CAiffFile f;
  ASSERT_TRUE(f.Open(good, kOpenRead, 0));
  // The failed Open does not fall back to the earlier file; each call after it behaves as on an
  // object that was never opened.
  EXPECT_FALSE(f.Open(bad, kOpenRead, 0));
  EXPECT_FALSE(f.is_open());
  Bytes buf(8);
  EXPECT_EQ(f.Read(buf.data(), 8), 0);
  EXPECT_EQ(f.Seek(0, kSeekData), 0);
  EXPECT_EQ(f.data_size(), 0);
  EXPECT_FALSE(f.Open(dir.File("missing.aif"), kOpenRead, 0));
  // 4 is no access mode, and is refused even though the file is good.
  EXPECT_FALSE(f.Open(good, 4, 0));
  EXPECT_TRUE(f.Open(good, kOpenRead, 0));  // the first open was let go
}

// ---- Peers ---------------------------------------------------------------

std::string PeerSource(int rate, int channels) {
  // Makes half a second of a 440 Hz sine as a WAVE file. Rate and channel count are part of the
  // name, so that different sources do not replace each other. The command names no output, which
  // is left to PeerFile.
  return test::PeerFile("aiff-src-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav",
                        "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=" +
                            std::to_string(rate) + ":duration=0.5 -ac " + std::to_string(channels) +
                            " -y");
}

// The bytes a peer writes when run as `program 'path' options 'output'`.
Bytes PeerOutput(const TempDir& dir, const std::string& program, const std::string& path,
                 const std::string& options) {
  std::string out = dir.File("peer.out");
  // A failing program gives an empty result, the same as one that wrote nothing, so callers that
  // need real output should check for emptiness first.
  if (test::RunCommand(program + " '" + path + "' " + options + " '" + out + "'") != 0) return {};
  return ReadAll(out);
}
Bytes FfmpegOutput(const TempDir& dir, const std::string& path, const std::string& options) {
  // The options come after the input, so they apply to the output. "-map 0:a" keeps just the audio
  // streams.
  return PeerOutput(dir, "ffmpeg -v error -y -i", path, "-map 0:a " + options);
}
Bytes SoxOutput(const TempDir& dir, const std::string& path, const std::string& options) {
  // Raw output has no header, so the bytes can be compared directly with the samples.
  return PeerOutput(dir, "sox", path, "-t raw " + options);
}

// Files made by ffmpeg and sox open with ffprobe's figures; Read returns the
// PCM ffmpeg decodes from them, or the packets it takes from them.
TEST(AiffFilePeers, PeerFilesOpenWithFfprobeFigures) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  const std::string s44 = PeerSource(44100, 2), s8 = PeerSource(8000, 1), s22 = PeerSource(22050, 2),
                    s48 = PeerSource(48000, 6);
  ASSERT_FALSE(s44.empty() || s8.empty() || s22.empty() || s48.empty());
  const std::string ff = "ffmpeg -v error -i ";
  struct Case {
    std::string name, command;
    std::uint16_t tag;
    // As file_kind() gives it: 1 in the AIFF and AIFF-C rows, 2 in the AU rows.
    int kind;
    // PCM rows ask for little-endian samples, unsigned at 8 bits, because Read converts to wave
    // PCM. Coded rows copy the packets undecoded, because Read leaves those as they are stored.
    std::string expected;  // how ffmpeg gives what Read must return
  } const cases[] = {
      {"aiff-ff-s16.aiff", ff + s44 + " -c:a pcm_s16be -f aiff -y", 1, 1, "-f s16le -c:a pcm_s16le"},
      {"aiff-ff-s24.aiff", ff + s44 + " -c:a pcm_s24be -f aiff -y", 1, 1, "-f s24le -c:a pcm_s24le"},
      {"aiff-ff-s32.aiff", ff + s44 + " -c:a pcm_s32be -f aiff -y", 1, 1, "-f s32le -c:a pcm_s32le"},
      {"aiff-ff-s8.aiff", ff + s8 + " -c:a pcm_s8 -f aiff -y", 1, 1, "-f u8 -c:a pcm_u8"},
      // ffmpeg puts a "CHAN" chunk before COMM, sox a "COMT" comment.
      {"aiff-ff-51.aiff", ff + s48 + " -c:a pcm_s16be -f aiff -y", 1, 1, "-f s16le -c:a pcm_s16le"},
      {"aiff-sox-s16.aiff", "sox " + s44 + " -b 16", 1, 1, "-f s16le -c:a pcm_s16le"},
      {"aiff-sox-s24.aiff", "sox " + s44 + " -b 24", 1, 1, "-f s24le -c:a pcm_s24le"},
      {"aiff-sox-none.aifc", "sox " + s44 + " -b 16", 1, 1, "-f s16le -c:a pcm_s16le"},
      {"aiff-ff-alaw.aifc", ff + s8 + " -c:a pcm_alaw -f aiff -y", 6, 1, "-c copy -f data"},
      {"aiff-ff-ulaw.aifc", ff + s8 + " -c:a pcm_mulaw -f aiff -y", 7, 1, "-c copy -f data"},
      {"aiff-ff-ima4.aifc", ff + s22 + " -c:a adpcm_ima_qt -f aiff -y", 0x0BC9, 1, "-c copy -f data"},
      {"aiff-ff-s16.au", ff + s44 + " -c:a pcm_s16be -f au -y", 1, 2, "-f s16le -c:a pcm_s16le"},
      {"aiff-ff-ulaw.au", ff + s8 + " -c:a pcm_mulaw -f au -y", 7, 2, "-c copy -f data"},
      {"aiff-ff-alaw.au", ff + s8 + " -c:a pcm_alaw -f au -y", 6, 2, "-c copy -f data"},
      {"aiff-sox-s16.au", "sox " + s44 + " -b 16", 1, 2, "-f s16le -c:a pcm_s16le"},
      {"aiff-sox-s8.au", "sox " + s8 + " -e signed -b 8", 1, 2, "-f u8 -c:a pcm_u8"},
      {"aiff-sox-ulaw.au", "sox " + s8 + " -e u-law", 7, 2, "-c copy -f data"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = test::PeerFile(c.name, c.command);
    if (path.empty()) {
      ADD_FAILURE() << "peer could not make " << c.name;
      continue;
    }
    CAiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenRead, 0));
    const WaveFormat& w = f.format();
    EXPECT_EQ(w.tag, c.tag);
    EXPECT_EQ(f.file_kind(), c.kind);
    EXPECT_EQ(std::to_string(w.samplesPerSec), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(w.channels), test::FfprobeStream(path, "channels"));
    EXPECT_EQ(std::to_string(w.bitsPerSample), test::FfprobeStream(path, "bits_per_sample"));
    // The margin of 8 bits is one byte per second and covers the truncated byte rate of IMA: 23428
    // * 8 = 187424, where the exact figure is 187425.
    EXPECT_NEAR(w.avgBytesPerSec * 8.0, std::stod(test::FfprobeStream(path, "bit_rate")), 8);
    Bytes expected = FfmpegOutput(dir, path, c.expected);
    // Without this, a decoder that failed would supply an empty expectation.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(f.data_size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(ReadEverything(f), expected);
  }
}

// AIFF-C types without a wave format here are refused, not misread.
TEST(AiffFilePeers, UnsupportedTypesAreRefused) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  const std::string s44 = PeerSource(44100, 2);
  ASSERT_FALSE(s44.empty());
  for (const char* codec : {"pcm_s16le", "pcm_f32be", "pcm_f64be"}) {
    SCOPED_TRACE(codec);
    std::string path = test::PeerFile(std::string("aiff-ff-") + codec + ".aifc",
                                      "ffmpeg -v error -i " + s44 + " -c:a " + codec + " -f aiff -y");
    ASSERT_FALSE(path.empty());
    // Taken before both attempts. The read-write one has the right to change the file, so the
    // comparison shows that a refused open leaves it as it was.
    const Bytes before = ReadAll(path);
    CAiffFile f;
    EXPECT_FALSE(f.Open(path, kOpenRead, 0));
    EXPECT_FALSE(f.Open(path, kOpenReadWrite, 0));
    EXPECT_EQ(ReadAll(path), before);
  }
}

// For formats with one byte per sample and channel, such as A-law and u-law, a frame takes as many
// bytes as there are channels.
WaveFormat Coded(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate) {
  WaveFormat w;
  w.tag = tag, w.channels = channels, w.samplesPerSec = rate, w.bitsPerSample = 8;
  w.blockAlign = channels, w.avgBytesPerSec = rate * channels;
  return w;
}

// Takes the file from creation to Close, so the returned path can go straight to another program.
// The data must consist of whole samples, as Write refuses anything else.
std::string WriteAifc(const TempDir& dir, const std::string& name, const WaveFormat& format,
                      const Bytes& data) {
  std::string path = dir.File(name);
  CAiffFile f;
  EXPECT_TRUE(f.Open(path, kOpenCreate, 0));
  f.set_format(format);
  EXPECT_TRUE(f.WriteHeader());
  // In uneven blocks, as the file object hands them over.
  std::size_t at = 0, block = 3 * 4 * 7;
  while (at < data.size()) {
    std::size_t n = std::min(block, data.size() - at);
    EXPECT_EQ(f.Write(data.data() + at, static_cast<std::int32_t>(n)), static_cast<std::int32_t>(n));
    at += n;
    block = block * 2 + 12 * 3;
  }
  f.Close();
  return path;
}

// AIFF-C files we write decode in ffmpeg and sox to exactly what we gave.
TEST(AiffFilePeers, WrittenFilesDecodeBitExactInFfmpegAndSox) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  VELMORA3_REQUIRE_PEER("sox");
  TempDir dir;
  // 28800 bytes, a whole number of frames for each format below, from 1-byte A-law to the 6 bytes
  // of 24-bit stereo.
  Bytes noise = Pattern(48000 * 6 / 10, 11);
  // Groups as (i * i) >> 3 with the low byte kept, so the change depends on the position and
  // samples that moved would not match.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] ^= static_cast<std::uint8_t>(i * i >> 3);
  struct Case {
    const char* name;
    WaveFormat format;
    // A reference to the buffer above, which therefore has to outlive the table.
    const Bytes& data;
    std::string ffmpeg, sox;  // options that give `data` back
  } const cases[] = {
      {"pcm16.aifc", WaveFormat::Pcm(44100, 2, 16), noise, "-f s16le -c:a pcm_s16le", "-e signed -b 16 -L"},
      {"pcm24.aifc", WaveFormat::Pcm(48000, 2, 24), noise, "-f s24le -c:a pcm_s24le", "-e signed -b 24 -L"},
      {"pcm32.aifc", WaveFormat::Pcm(96000, 1, 32), noise, "-f s32le -c:a pcm_s32le", "-e signed -b 32 -L"},
      {"pcm8.aifc", WaveFormat::Pcm(8000, 1, 8), noise, "-f u8 -c:a pcm_u8", "-e unsigned -b 8"},
      // sox reads no A-law or u-law AIFF-C.
      {"alaw.aifc", Coded(6, 1, 8000), noise, "-c copy -f data", ""},
      {"ulaw.aifc", Coded(7, 2, 8000), noise, "-c copy -f data", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteAifc(dir, c.name, c.format, c.data);
    EXPECT_EQ(FfmpegOutput(dir, path, c.ffmpeg), c.data);
    if (!c.sox.empty()) {
      EXPECT_EQ(SoxOutput(dir, path, c.sox), c.data);
    }
    EXPECT_EQ(test::FfprobeStream(path, "sample_rate"), std::to_string(c.format.samplesPerSec));
    EXPECT_EQ(test::FfprobeStream(path, "channels"), std::to_string(c.format.channels));
    // One tick of duration_ts is one frame here: 28800 bytes of 16-bit stereo give 7200.
    const std::uint64_t frames = c.data.size() / c.format.blockAlign;
    EXPECT_EQ(test::FfprobeStream(path, "duration_ts"), std::to_string(frames));
  }
}

// GSM 06.10 both ways against ffmpeg: the 65-byte blocks of a WAVE file
// written as AIFF-C decode as the WAVE file does, and the 33-byte frames of
// an ffmpeg GSM stream kept in AIFF-C read as blocks that decode as it does.
TEST(AiffFilePeers, GsmDecodesLikeThePeersFrames) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string sine = "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 ";
  // The first file holds 65-byte blocks in WAVE, the second bare 33-byte frames, so between them
  // they check joining frames into blocks as well as splitting blocks into frames.
  std::string wav = test::PeerFile("aiff-gsm-ms.wav", sine + "-c:a libgsm_ms -y");
  std::string raw = test::PeerFile("aiff-gsm.gsm", sine + "-c:a libgsm -f gsm -y");
  ASSERT_FALSE(wav.empty() || raw.empty());
  TempDir dir;
  const std::string pcm = "-f s16le -c:a pcm_s16le";

  CRiffFile w;
  ASSERT_TRUE(w.Open(wav, kOpenRead, 0));
  // Copied by value, because it is used for the new file after this object has been closed.
  const WaveFormat format = w.format();
  const Bytes blocks = ReadEverything(w);
  w.Close(0);
  ASSERT_EQ(format.tag, 0x31);
  std::string path = dir.File("gsm.aifc");
  {
    CAiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    f.set_format(format);
    ASSERT_TRUE(f.WriteHeader());
    ASSERT_EQ(f.Write(blocks.data(), static_cast<std::int32_t>(blocks.size())),
              static_cast<std::int32_t>(blocks.size()));
  }
  EXPECT_EQ(FfmpegOutput(dir, path, pcm), FfmpegOutput(dir, wav, pcm));
  // Each 65-byte block decodes to two frames of 160 samples.
  EXPECT_EQ(test::FfprobeStream(path, "duration_ts"), std::to_string(blocks.size() / 65 * 320));
  CAiffFile back;
  ASSERT_TRUE(back.Open(path, kOpenRead, 0));
  EXPECT_EQ(ReadEverything(back), blocks);
  back.Close();

  Bytes frames = ReadAll(raw);
  // Keeps pairs of 33-byte frames only, since one without a partner would not be handed out as a
  // block: 25 frames become 24.
  frames.resize(frames.size() / 66 * 66);
  Aiff a = Aifc("GSM ", "GSM");
  a.channels = 1;
  a.rate = Ext(8000);
  a.sound = frames;
  CAiffFile in;
  ASSERT_TRUE(in.Open(Store(dir, Build(a), "frames.aifc"), kOpenRead, 0));
  const Bytes read = ReadEverything(in);
  ASSERT_EQ(read.size(), frames.size() / 66 * 65);
  // Bare blocks have no header for ffmpeg to go by, so they are wrapped as a WAVE file with the
  // format taken from the AIFF-C reader.
  std::string rewrapped = dir.File("blocks.wav");
  CRiffFile out;
  ASSERT_TRUE(out.Open(rewrapped, kOpenCreate, 0));
  out.set_format(in.format());
  ASSERT_TRUE(out.WriteHeader());
  ASSERT_EQ(out.Write(read.data(), static_cast<std::int32_t>(read.size())),
            static_cast<std::int32_t>(read.size()));
  // This class takes the sample count on closing, 320 for each block.
  out.Close(static_cast<std::uint32_t>(read.size() / 65 * 320));
  Bytes expected = FfmpegOutput(dir, raw, pcm);
  // A block gives 320 samples of 2 bytes. The stream was decoded with any frame that was trimmed
  // above, so the expectation may be longer and is cut to the blocks actually read.
  ASSERT_GE(expected.size(), read.size() / 65 * 640);
  expected.resize(read.size() / 65 * 640);
  EXPECT_EQ(FfmpegOutput(dir, rewrapped, pcm), expected);
}

// QuickTime IMA packets taken from an ffmpeg file (and sought by whole
// packets) and written again decode to the same PCM, with the packet count
// in COMM.
TEST(AiffFilePeers, WrittenIma4DecodesLikeTheOriginal) {
  VELMORA3_REQUIRE_PEER("ffmpeg");
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string s22 = PeerSource(22050, 2);
  ASSERT_FALSE(s22.empty());
  // Same name and command as the IMA row in PeerFilesOpenWithFfprobeFigures, so the two have to
  // change together.
  std::string original = test::PeerFile("aiff-ff-ima4.aifc", "ffmpeg -v error -i " + s22 +
                                                                  " -c:a adpcm_ima_qt -f aiff -y");
  ASSERT_FALSE(original.empty());
  CAiffFile in;
  ASSERT_TRUE(in.Open(original, kOpenRead, 0));
  const WaveFormat format = in.format();
  const Bytes packets = ReadEverything(in);
  // A stereo packet is 34 bytes for each channel; a remainder would mean that Read had split one.
  ASSERT_EQ(packets.size() % 68, 0u);
  // Seeks keep to whole packets.
  EXPECT_EQ(in.Seek(1000, kSeekData), 952);
  EXPECT_EQ(ReadEverything(in), Bytes(packets.begin() + 952, packets.end()));
  in.Close();
  TempDir dir;
  std::string path = dir.File("ima4.aifc");
  {
    CAiffFile f;
    ASSERT_TRUE(f.Open(path, kOpenCreate, 0));
    f.set_format(format);
    ASSERT_TRUE(f.WriteHeader());
    ASSERT_EQ(f.Write(packets.data(), static_cast<std::int32_t>(packets.size())),
              static_cast<std::int32_t>(packets.size()));
  }
  EXPECT_EQ(FfmpegOutput(dir, path, "-f s16le -c:a pcm_s16le"),
            FfmpegOutput(dir, original, "-f s16le -c:a pcm_s16le"));
  // Each 68-byte packet stands for 64 sample frames. COMM counts packets, and ffprobe turns that
  // count into this duration.
  EXPECT_EQ(test::FfprobeStream(path, "duration_ts"), std::to_string(packets.size() / 68 * 64));
}

}  // namespace
}  // namespace velmora3

/*
 * Checks writing, reading back and measuring of linear PCM audio held in 2048-byte MPEG-2 packs.
 * The helpers generate a byte pattern, write it through CAOBFile and decode the resulting packs
 * independently of the reader under test, so that a layout error cannot hide behind a matching
 * error in Read. Tests that inspect the stream close the writer first, since Close writes out the
 * audio that did not fill a pack. The CAOBInfo tests measure streams from the same writer, some of
 * them with single bytes altered to provoke refusals or fallbacks.
 */
#include "containers/aob_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora3 {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// One pack of a written stream, read at the offsets the MPEG-2 layout gives.
struct Pack {
  // Expected on the first pack of a stream and on the first pack after a restart of the time
  // stamps; its 18 bytes reduce the room for audio.
  bool system_header = false;
  std::uint32_t pts = 0;
  int packet_length = 0;
  // Counts the bytes that follow its own two-byte field up to the first audio byte, so it grows
  // when the private header is padded.
  int private_length = 0;
  int continuity = 0;
  // Distance to the first frame that begins in this pack, measured from the last byte of the
  // pointer field. With a frame at the very start of the audio it equals private_length - 1.
  int pointer = 0;
  std::uint8_t size_code = 0, rate_code = 0, assignment = 0;
  Bytes audio;
};

// Big-endian read. The at() calls throw past the end, so a truncated pack fails the test instead
// of reading stray memory.
int Be16(const Bytes& b, std::size_t at) { return b.at(at) << 8 | b.at(at + 1); }

// Walks the headers in file order, each offset depending on the lengths found before it. The
// checks are EXPECT rather than ASSERT because ASSERT needs a void function; parsing therefore
// goes on after a mismatch.
Pack ParsePackAt(const Bytes& file, std::size_t start) {
  Pack p;
  EXPECT_EQ(Be16(file, start), 0x0000);
  EXPECT_EQ(Be16(file, start + 2), 0x01BA);
  // The low three bits of byte 13 give the number of stuffing bytes after the 14-byte pack header.
  std::size_t at = start + 14 + (file.at(start + 13) & 7);
  if (Be16(file, at + 2) == 0x01BB) {
    p.system_header = true;
    // The length field excludes the six bytes of start code and length, hence the 6.
    at += 6 + Be16(file, at + 4);
  }
  EXPECT_EQ(Be16(file, at + 2), 0x01BD);
  p.packet_length = Be16(file, at + 4);
  const std::size_t header_length = file.at(at + 8);
  const std::size_t t = at + 9;
  // The 33-bit time stamp is spread over five bytes as 3, 15 and 15 bits, each group followed by a
  // marker bit that the shifts drop.
  p.pts = static_cast<std::uint32_t>(((file.at(t) >> 1) & 7) << 30 | file.at(t + 1) << 22 |
                                     (file.at(t + 2) >> 1) << 15 | file.at(t + 3) << 7 | file.at(t + 4) >> 1);
  const std::size_t sub = t + header_length;
  EXPECT_EQ(file.at(sub), 0xA0);
  p.continuity = file.at(sub + 1);
  p.private_length = Be16(file, sub + 2);
  p.pointer = Be16(file, sub + 4);
  p.size_code = file.at(sub + 7);
  p.rate_code = file.at(sub + 8);
  p.assignment = file.at(sub + 10);
  // In a first 16-bit pack sub is 49 and private_length 11, so audio starts at 49 + 4 + 11 = 64
  // and 2048 - 64 = 1984 bytes fit.
  const std::size_t audio = sub + 4 + p.private_length;
  // The end comes from the packet length, not the pack size, so whatever fills up a short last
  // pack is not taken for audio.
  const std::size_t end = at + 6 + p.packet_length;
  p.audio.assign(file.begin() + audio, file.begin() + end);
  return p;
}

// Relies on each pack taking exactly 2048 bytes; an incomplete tail is reported by the size check
// and then left unparsed.
std::vector<Pack> ParseAll(const Bytes& file) {
  EXPECT_EQ(file.size() % 2048, 0u);
  std::vector<Pack> packs;
  for (std::size_t at = 0; at + 2048 <= file.size(); at += 2048) packs.push_back(ParsePackAt(file, at));
  return packs;
}

// The audio bytes of all packs in order.
Bytes Joined(const std::vector<Pack>& packs) {
  Bytes joined;
  for (const Pack& p : packs) joined.insert(joined.end(), p.audio.begin(), p.audio.end());
  return joined;
}

// A writer of 16-bit stereo 48 kHz audio into a fresh file.
struct Writer {
  // The body runs after the member initializers, so path is already set here. Keep dir declared
  // before path, which is built from it, and before aob, which is then destroyed first.
  Writer() {
    EXPECT_TRUE(aob.Open(path, kOpenCreate, 0));
    aob.SetFormat(WaveFormat::Pcm(48000, 2, 16));
  }
  TempDir dir;
  std::string path = dir.File("a.aob");
  CAOBFile aob;
};

Bytes Ramp(std::size_t n) {
  Bytes b(n);
  // i * 7 alone would repeat every 256 bytes. The i / 251 term breaks that: byte 0 is 0 while byte
  // 256 is 1, so audio shifted by 256 bytes does not compare equal.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Writes `audio` in blocks of `block` bytes and returns the file's bytes.
Bytes WriteStream(const std::string& path, const WaveFormat& f, const Bytes& audio, std::size_t block) {
  // `block` must be above zero or the loop would not advance. The file is read only after Close,
  // when the last partial pack has been written.
  CAOBFile aob;
  EXPECT_TRUE(aob.Open(path, kOpenCreate, 0));
  aob.SetFormat(f);
  EXPECT_TRUE(aob.format_accepted());
  for (std::size_t at = 0; at < audio.size(); at += block) {
    const auto n = static_cast<std::int32_t>(std::min(block, audio.size() - at));
    EXPECT_EQ(aob.Write(audio.data() + at, n), n);
  }
  aob.Close();
  return ReadAll(path);
}

// The audio length is chosen to give one first pack, three full packs and a last one of 100 bytes.
// Blocks of 777 bytes make the writes straddle pack boundaries.
TEST(AobFile, PackLayoutBySampleSize) {
  struct Case {
    std::uint16_t bits;
    int first_payload, payload, first_private, private_length;
    std::uint8_t size_code;
  } const cases[] = {
      {16, 1984, 2000, 11, 16, 0x0F},
      {24, 1980, 2004, 15, 12, 0x2F},
      // 20-bit: first pack as 24-bit audio, then as 16-bit audio.
      {20, 1980, 2000, 15, 16, 0x1F},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const Bytes audio = Ramp(c.first_payload + 3 * c.payload + 100);
    const Bytes file = WriteStream(dir.File("a.aob"), WaveFormat::Pcm(48000, 2, c.bits), audio, 777);
    const std::vector<Pack> packs = ParseAll(file);
    ASSERT_EQ(packs.size(), 5u);
    EXPECT_TRUE(packs[0].system_header);
    EXPECT_EQ(packs[0].pts, 585u);
    EXPECT_EQ(packs[0].packet_length, 2010);
    EXPECT_EQ(packs[0].private_length, c.first_private);
    EXPECT_EQ(packs[0].pointer, c.first_private - 1);
    EXPECT_EQ(packs[0].size_code, c.size_code);
    EXPECT_EQ(packs[0].rate_code, 0x0F);
    EXPECT_EQ(packs[0].assignment, 1);
    EXPECT_EQ(static_cast<int>(packs[0].audio.size()), c.first_payload);
    // Pack 4 is left out because it is not full: its private header has the bare length of 10,
    // without the padding that full packs carry.
    for (int i = 1; i <= 3; ++i) {
      EXPECT_FALSE(packs[i].system_header);
      EXPECT_EQ(packs[i].packet_length, 2028);
      EXPECT_EQ(packs[i].private_length, c.private_length);
      EXPECT_EQ(static_cast<int>(packs[i].audio.size()), c.payload);
      EXPECT_GT(packs[i].pts, packs[i - 1].pts);
    }
    EXPECT_EQ(packs[4].private_length, 10);
    EXPECT_EQ(packs[4].audio.size(), 100u);
    EXPECT_EQ(Joined(packs), audio);
  }
}

// 5000 bytes fill 1984 + 2000 and leave 1016 in memory. position() counts those carried bytes,
// while written_size() and pack_index() cover only the packs already in the file.
TEST(AobFile, FiveThousandBytesMakeTwoPacksAndCarryTheRest) {
  Writer w;
  CAOBFile& aob = w.aob;
  const std::string& path = w.path;
  const Bytes audio = Ramp(5000);
  EXPECT_EQ(aob.Write(audio.data(), 5000), 5000);
  EXPECT_EQ(aob.written_size(), 2 * 2048);
  EXPECT_EQ(aob.pack_index(), 2u);
  EXPECT_EQ(aob.position(), 5000);
  aob.Close();
  const std::vector<Pack> packs = ParseAll(ReadAll(path));
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_EQ(packs[0].audio.size(), 1984u);
  EXPECT_EQ(packs[1].audio.size(), 2000u);
  EXPECT_EQ(packs[2].audio.size(), 1016u);
  // The 22 bytes are 3 of fixed packet header, 5 of time stamp, 4 of sub-stream id, counter and
  // length, and 10 of private data.
  EXPECT_EQ(packs[2].packet_length, 1016 + 22);
  // Second pack: 1984 bytes before it end inside frame 13 (160-byte frames),
  // so its PTS is 585 + 13 x 160 x 90000 / 192000 and its first whole frame
  // begins 96 bytes in.
  EXPECT_EQ(packs[1].pts, 585u + 975u);
  EXPECT_EQ(packs[1].pointer, 2080 - 1984 + 16 - 1);
}

// The counter runs from 0 to 31, so the 33rd pack starts over at 0. The audio fills 34 packs,
// enough to reach index 32.
TEST(AobFile, ContinuityCounterWrapsAfter31) {
  TempDir dir;
  const Bytes file = WriteStream(dir.File("a.aob"), WaveFormat::Pcm(48000, 2, 16), Ramp(1984 + 33 * 2000), 65536);
  const std::vector<Pack> packs = ParseAll(file);
  ASSERT_GE(packs.size(), 33u);
  EXPECT_EQ(packs[31].continuity, 31);
  EXPECT_EQ(packs[32].continuity, 0);
}

// The first write fills two packs exactly, so no audio is waiting when the reset comes and the
// next 1984 bytes form a complete first pack.
TEST(AobFile, ResetTimestampsStartsAFirstPackAgain) {
  Writer w;
  CAOBFile& aob = w.aob;
  const std::string& path = w.path;
  const Bytes audio = Ramp(1984 + 2000);
  ASSERT_EQ(aob.Write(audio.data(), 1984 + 2000), 1984 + 2000);
  aob.ResetTimestamps();
  ASSERT_EQ(aob.Write(audio.data(), 1984), 1984);
  aob.Close();
  const std::vector<Pack> packs = ParseAll(ReadAll(path));
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_TRUE(packs[2].system_header);
  EXPECT_EQ(packs[2].pts, 585u);
  EXPECT_EQ(packs[2].continuity, 0);
  EXPECT_EQ(packs[2].audio.size(), 1984u);
}

// Carried audio must be split when the reset shrinks the room in the next pack: 1984 of the 1999
// bytes go into the new first pack, and the other 15 plus the byte written later make the 16 of
// the last.
TEST(AobFile, ResetWhileCarryingMoreThanAFirstPackHolds) {
  Writer w;
  CAOBFile& aob = w.aob;
  const std::string& path = w.path;
  const Bytes audio = Ramp(1984 + 2000 + 1999 + 1);
  ASSERT_EQ(aob.Write(audio.data(), 1984 + 2000 + 1999), 1984 + 2000 + 1999);
  aob.ResetTimestamps();  // 1999 carried bytes; a first pack holds 1984
  ASSERT_EQ(aob.Write(audio.data() + audio.size() - 1, 1), 1);
  aob.Close();
  const std::vector<Pack> packs = ParseAll(ReadAll(path));
  ASSERT_EQ(packs.size(), 4u);
  EXPECT_TRUE(packs[2].system_header);
  EXPECT_EQ(packs[2].audio.size(), 1984u);
  EXPECT_EQ(packs[3].audio.size(), 16u);
  EXPECT_EQ(Joined(packs), audio);
}

// One object writes two files in a row, because the policy decides whether time stamps continue
// from one file into the next.
TEST(AobFile, ResetPolicies) {
  TempDir dir;
  const Bytes audio = Ramp(3000);
  struct Case {
    std::int32_t policy;
    bool second_starts_over;
  } const cases[] = {{CAOBFile::kResetNone, false}, {CAOBFile::kResetAtClose, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    CAOBFile aob;
    aob.set_reset_policy(c.policy);
    for (const char* name : {"1.aob", "2.aob"}) {
      ASSERT_TRUE(aob.Open(dir.File(name), kOpenCreate, 0));
      aob.SetFormat(WaveFormat::Pcm(48000, 2, 16));
      ASSERT_EQ(aob.Write(audio.data(), 3000), 3000);
      aob.Close();
    }
    const Pack second = ParsePackAt(ReadAll(dir.File("2.aob")), 0);
    // Compares two booleans, so the kResetNone case also proves that the second file does not
    // begin at 585.
    EXPECT_EQ(second.pts == 585u, c.second_starts_over);
    EXPECT_EQ(second.system_header, c.second_starts_over);
  }
  // Policy 2: a format change before any data restarts the time stamps.
  CAOBFile aob;
  aob.set_reset_policy(CAOBFile::kResetOnFormatChange);
  ASSERT_TRUE(aob.Open(dir.File("3.aob"), kOpenCreate, 0));
  aob.SetFormat(WaveFormat::Pcm(48000, 2, 16));
  ASSERT_EQ(aob.Write(audio.data(), 3000), 3000);
  aob.Close();
  ASSERT_TRUE(aob.Open(dir.File("4.aob"), kOpenCreate, 0));
  // Both rate and sample size differ from the previous file, and the call comes before that file's
  // first Write.
  aob.SetFormat(WaveFormat::Pcm(96000, 2, 24));
  ASSERT_EQ(aob.Write(audio.data(), 3000), 3000);
  aob.Close();
  EXPECT_EQ(ParsePackAt(ReadAll(dir.File("4.aob")), 0).pts, 585u);
}

// A refused format makes Write take nothing and leaves an empty file: neither Write nor Close may
// emit a pack.
TEST(AobFile, FormatsDvdAudioCannotCarryAreRefused) {
  WaveFormat mp3;
  mp3.tag = 0x55;
  mp3.channels = 2;
  mp3.samplesPerSec = 48000;
  struct Case {
    const char* name;
    WaveFormat format;
  } const cases[] = {
      {"MPEG layer 3", mp3},
      {"22050 Hz", WaveFormat::Pcm(22050, 2, 16)},
      {"8-bit", WaveFormat::Pcm(48000, 2, 8)},
      {"7 channels", WaveFormat::Pcm(48000, 7, 16, 0x637)},
  };
  TempDir dir;
  const Bytes audio = Ramp(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A format taken for an earlier file does not carry over to this one.
    CAOBFile aob;
    ASSERT_TRUE(aob.Open(dir.File("earlier.aob"), kOpenCreate, 0));
    aob.SetFormat(WaveFormat::Pcm(48000, 2, 16));
    ASSERT_EQ(aob.Write(audio.data(), 100), 100);
    aob.Close();
    ASSERT_TRUE(aob.Open(dir.File("a.aob"), kOpenCreate, 0));
    aob.SetFormat(c.format);
    EXPECT_FALSE(aob.format_accepted());
    EXPECT_EQ(aob.Write(audio.data(), 5000), 0);
    aob.Close();
    EXPECT_TRUE(ReadAll(dir.File("a.aob")).empty());
  }
}

// The index is the channel assignment stored in the private header; -1 means that no layout fits,
// as for the seven channels refused above. Stereo with mask 0x5 gets the same index as 0x3.
TEST(AobFile, ChannelAssignmentOfMasks) {
  struct Case {
    int channels;
    std::uint32_t mask;
    int index;
  } const cases[] = {
      {1, 0x1, 0},    // mono's mask is not in the table: the first mono layout
      {1, 0x4, 0},    {2, 0x3, 1},  {2, 0x5, 1}, {3, 0xB, 4},
      {6, 0x3F, 12},  {5, 0x37, 9}, {7, 0x637, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(AobChannelIndex(c.channels, c.mask), c.index);
  }
}

TEST(AobFile, ReadsBackWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("a.aob");
  const Bytes audio = Ramp(50000);
  WriteStream(path, WaveFormat::Pcm(96000, 6, 24, 0x3F), audio, 4096);
  CAOBFile aob;
  ASSERT_TRUE(aob.Open(path, kOpenRead, 0));
  // Counts audio bytes only, without pack and packet headers.
  EXPECT_EQ(aob.data_size(), 50000);
  Bytes got;
  // An odd buffer size larger than a pack makes each full read cross pack boundaries and stop at
  // varying places within a pack.
  Bytes buf(3001);
  for (;;) {
    const std::int32_t n = aob.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(got, audio);
  EXPECT_EQ(aob.Seek(12345, kSeekData), 12345);
  ASSERT_EQ(aob.Read(buf.data(), 100), 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, audio.begin() + 12345));
  EXPECT_EQ(aob.Seek(-10, kSeekEnd), 49990);
  EXPECT_EQ(aob.Read(buf.data(), 100), 10);
  // Outside the audio: refused, the position stays.
  EXPECT_EQ(aob.Seek(1, kSeekEnd), 0);
  EXPECT_EQ(aob.position(), 50000);
}

TEST(AobFile, OpenNeedsAnLpcmFirstPack) {
  TempDir dir;
  const std::string good = dir.File("good.aob");
  Bytes file = WriteStream(good, WaveFormat::Pcm(48000, 2, 16), Ramp(4000), 4000);
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  } const cases[] = {
      {"no pack header", 3, 0xBB},
      {"AC-3 sub-stream", 14 + 18 + 9 + 8, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = file;
    bad[c.at] = c.value;
    const std::string path = dir.File("bad.aob");
    ASSERT_TRUE(WriteAll(path, bad));
    CAOBFile aob;
    EXPECT_FALSE(aob.Open(path, kOpenRead, 0));
    EXPECT_FALSE(aob.is_open());
  }
  CAOBFile aob;
  EXPECT_TRUE(aob.Open(good, kOpenRead, 0));
  EXPECT_FALSE(aob.Open(dir.File("missing.aob"), kOpenRead, 0));
}

TEST(AobInfo, MeasuresAWrittenStream) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels, bits;
    std::uint32_t mask, analysed_mask;
  } const cases[] = {
      {48000, 2, 16, 0, 0x3},
      {96000, 6, 24, 0x3F, 0x3F},
      {44100, 1, 16, 0, 0x4},  // mono is stored as the centre channel
      {192000, 2, 24, 0, 0x3},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = dir.File("a.aob");
    WriteStream(path, WaveFormat::Pcm(c.rate, c.channels, c.bits, c.mask), Ramp(30000), 8192);
    CAOBInfo info;
    ASSERT_TRUE(info.Analyze(path));
    EXPECT_EQ(info.format_tag(), 0xFFFEu);
    EXPECT_EQ(info.samples_per_sec(), c.rate);
    EXPECT_EQ(info.channels(), c.channels);
    EXPECT_EQ(info.bits_per_sample(), c.bits);
    EXPECT_EQ(info.channel_mask(), c.analysed_mask);
    EXPECT_EQ(info.first_pts(), 585);
    EXPECT_GT(info.last_pts(), 585);
    EXPECT_EQ(info.private_length(), c.bits == 16 ? 11u : 15u);
    const std::int64_t packs = info.file_size() / 2048;
    // The sample count is an estimate from the file size, taking 2010 bytes per pack as audio. For
    // 48 kHz 16-bit stereo, 30000 bytes make 16 packs and 16 * 2010 / 4 = 8040 samples, although
    // 7500 were written.
    EXPECT_EQ(info.total_samples(), packs * 2010 / (c.bits / 8 * c.channels));
    // In thousands of bits per second, rounded down: 44100 Hz 16-bit mono gives 705.
    EXPECT_EQ(info.bit_rate(), c.rate * c.channels * c.bits / 1000);
  }
}

// An empty file is refused although its size is a multiple of 2048. A valid pack with another
// sub-stream still succeeds, but with format tag and sample count left at 0.
TEST(AobInfo, RefusesFilesThatAreNotWholePacks) {
  TempDir dir;
  const Bytes good = WriteStream(dir.File("a.aob"), WaveFormat::Pcm(48000, 2, 16), Ramp(9000), 9000);
  Bytes cut = good;
  cut.resize(good.size() - 1);
  Bytes no_pack(4096, 0);
  Bytes other = good;  // an AC-3 first pack: measured, with no format
  other[14 + 18 + 9 + 8] = 0x80;
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  } const cases[] = {
      {"size not a multiple of 2048", cut, false},
      {"no pack header", no_pack, false},
      {"empty", {}, false},
      {"no LPCM sub-stream", other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("b.aob");
    ASSERT_TRUE(WriteAll(path, c.bytes));
    CAOBInfo info;
    EXPECT_EQ(info.Analyze(path), c.ok);
    if (c.ok) {
      EXPECT_EQ(info.format_tag(), 0u);
      EXPECT_EQ(info.total_samples(), 0);
    }
  }
}

TEST(AobInfo, LastTimeStampOfAStreamWhoseLastPackHasNone) {
  TempDir dir;
  const std::string path = dir.File("a.aob");
  Bytes file = WriteStream(path, WaveFormat::Pcm(48000, 2, 16), Ramp(1984 + 3 * 2000), 4096);
  const std::vector<Pack> packs = ParseAll(file);
  ASSERT_EQ(packs.size(), 4u);
  // Pack 3 has no system header, so its packet starts at 14 and the flags are at byte 7. The time
  // stamp bytes stay in place, so the analyser must heed the flag and fall back to pack 2.
  file[3 * 2048 + 14 + 7] = 0x00;  // the last packet's PTS flag
  ASSERT_TRUE(WriteAll(path, file));
  CAOBInfo info;
  ASSERT_TRUE(info.Analyze(path));
  EXPECT_EQ(info.last_pts(), packs[2].pts);
}

}  // namespace
}  // namespace velmora3

/*
 * Checks CFlacInfo on files made by flac, sox, ffmpeg and metaflac, and on damaged or hand-built
 * variants of them. Small helpers split a file into its metadata blocks and frames and join them
 * again, so a test can change one part and know where the first frame must lie. The tests cover
 * opening, byte and sample seeks, reading tags and rewriting them, with ffprobe, decoded audio or
 * the raw bytes as the yardstick. FlacFile() supplies the common input, and tests that alter it
 * work on a copy in a temporary directory or in memory.
 */
#include "streams/flac_info.h"

#include <FLAC/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "containers/container_access.h"
#include "streams/vorbis_comment.h"
#include "support/byte_reader.h"
#include "support/test_support.h"
#include "vorbis_comment_peers.h"

namespace velmora3 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::PeerFile;
using test::ReadAll;
using test::WriteAll;

// flac's own file: STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PADDING.
std::string FlacFile() {
  // Three seconds at 44100 Hz make 132300 samples, a total that several tests rely on. The full
  // date, the track "7/12" and the REPLAYGAIN_X entry are there because a rewrite could easily
  // shorten or lose them. The script keeps flac's exit status in s, so that removing the .wav does
  // not hide a failure.
  return PeerFile("oggflac-flac-16-stereo-44100.flac",
                  "sh -c 'sox -n -r 44100 -c 2 -b 16 \"$0.wav\" synth 3 sine 440 && flac -s "
                  "-T ARTIST=Someone -T TITLE=Song -T ALBUM=Record -T DATE=2004-05-01 "
                  "-T TRACKNUMBER=7/12 -T COMMENT=Nice -T GENRE=Jazz -T REPLAYGAIN_X=1 "
                  "\"$0.wav\" -o \"$0\"; s=$?; rm -f \"$0.wav\"; exit $s'");
}

// A frame begins with the sync code 0xFFF8 (fixed block size) or 0xFFF9.
bool IsFrameStart(const Bytes& b, std::int64_t at) {
  // The test for a negative offset comes first, since the cast would turn -1 into a huge index.
  // The mask ignores the lowest bit, which is the only difference between 0xF8 and 0xF9.
  return at >= 0 && static_cast<std::size_t>(at) + 2 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xFE) == 0xF8;
}

// A metadata block inside a file's bytes.
struct Block {
  int type;
  bool last;
  std::size_t offset;  // of its header
  // Counts the body only; the next header is at offset + 4 + length.
  std::size_t length;
};

// Walks the chain from the first header, right after "fLaC", until a block flagged last or until
// fewer than four bytes remain. A body is not checked against the end of the file, so callers that
// slice by offset and length must pass a file whose metadata is whole.
std::vector<Block> Blocks(const Bytes& b) {
  std::vector<Block> blocks;
  std::size_t at = 4;
  while (at + 4 <= b.size()) {
    // The top bit of the first header byte is the last-block flag and the other seven are the
    // type: 0x84 is a comment block that ends the chain. The length is 24 bits, big-endian.
    Block k{b[at] & 0x7F, (b[at] & 0x80) != 0, at,
            (std::size_t{b[at + 1]} << 16) | (std::size_t{b[at + 2]} << 8) | b[at + 3]};
    blocks.push_back(k);
    at += 4 + k.length;
    if (k.last) break;
  }
  return blocks;
}

// `file` with the body of its Vorbis comment block replaced by `body`.
Bytes WithCommentBody(const Bytes& file, const Bytes& body) {
  // Only the first comment block is replaced, and a file without one comes back unchanged. The
  // type byte is copied with its last flag, so the chain ends where it did. The new length is
  // written in 24 bits, and everything behind the block moves by the difference in size.
  for (const Block& k : Blocks(file)) {
    if (k.type != 4) continue;
    Bytes out(file.begin(), file.begin() + static_cast<long>(k.offset));
    out.push_back(file[k.offset]);
    out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), file.begin() + static_cast<long>(k.offset + 4 + k.length), file.end());
    return out;
  }
  return file;
}

// `file` with only its STREAMINFO block before the frames.
Bytes StreamInfoOnly(const Bytes& file) {
  // Takes the first block to be STREAMINFO. Both blocks are copied, because the vectors they come
  // from are temporaries.
  const Block k = Blocks(file).front();
  const Block last = Blocks(file).back();
  Bytes out(file.begin(), file.begin() + static_cast<long>(k.offset + 4 + k.length));
  // Without this flag a reader would take the first frame for another block header. With the usual
  // body of 34 bytes, the frames now start at 4 + 4 + 34 = 42.
  out[k.offset] |= 0x80;
  out.insert(out.end(), file.begin() + static_cast<long>(last.offset + 4 + last.length), file.end());
  return out;
}

struct Comments {
  std::string vendor;
  std::vector<std::string> entries;
};

Comments CommentsOf(const Bytes& file) {
  Comments c;
  for (const Block& k : Blocks(file)) {
    if (k.type != 4) continue;
    // Inside the comment block the lengths and the count are little-endian, unlike the big-endian
    // length in the block header. The order is vendor length, vendor, count, then a length and
    // text for each entry.
    ByteReader r(file.data() + k.offset + 4, k.length);
    c.vendor = r.String(r.U32le());
    // The loop also ends when the reader tests false, so a count larger than the block holds
    // cannot keep it running.
    for (std::uint32_t n = r.U32le(); n > 0 && r; --n) c.entries.push_back(r.String(r.U32le()));
  }
  return c;
}

TEST(FlacInfoTest, MeasuresPeerFilesAsFfprobe) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string ff = "ffmpeg -nostdin -loglevel error -y -f lavfi -i ";
  struct Case {
    const char* name;
    std::string command;
    // The expected depth is written out as well as asked of ffprobe; the ffmpeg cases that request
    // s32 samples expect 24.
    int bits;
  };
  const Case kCases[] = {
      {"oggflac-flac-16-stereo-44100.flac", "", 16},
      {"oggflac-flac-24-mono-96000.flac",
       "sox -n -r 96000 -c 1 -b 24 -t wav - synth 1 sine 440 | flac -s --ignore-chunk-sizes - -o", 24},
      {"oggflac-ffmpeg-16-3ch-48000.flac", ff + "sine=r=48000:d=1.2 -ac 3 -c:a flac", 16},
      {"oggflac-ffmpeg-24-6ch-44100.flac", ff + "sine=r=44100:d=1 -ac 6 -sample_fmt s32 -c:a flac", 24},
      {"oggflac-ffmpeg-24-4ch-48000.flac", ff + "sine=r=48000:d=0.5 -ac 4 -sample_fmt s32 -c:a flac", 24},
      {"oggflac-ffmpeg-16-5ch-22050.flac", ff + "sine=r=22050:d=0.8 -ac 5 -c:a flac", 16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty command stands for the shared file from FlacFile(), which has its own recipe.
    const std::string path = c.command.empty() ? FlacFile() : PeerFile(c.name, c.command);
    // GTEST_SKIP returns from the test, so the cases after this one are not run either.
    if (path.empty()) GTEST_SKIP() << "peer could not make " << c.name;
    CFlacInfo flac;
    ASSERT_TRUE(flac.Open(path, kOpenRead, 0));
    EXPECT_EQ(std::to_string(flac.sample_rate()), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(flac.channels()), test::FfprobeStream(path, "channels"));
    EXPECT_EQ(std::to_string(flac.bits_per_sample()), test::FfprobeStream(path, "bits_per_raw_sample"));
    EXPECT_EQ(flac.bits_per_sample(), c.bits);
    // A FLAC stream's duration_ts counts in units of one sample, so it can be compared with the
    // total directly.
    EXPECT_EQ(std::to_string(flac.total_samples()), test::FfprobeStream(path, "duration_ts"));
    EXPECT_EQ(flac.file_size(), static_cast<std::int64_t>(fs::file_size(path)));
    WaveFormat f = flac.Format();
    EXPECT_EQ(f.tag, kWaveTagFlac);
    EXPECT_EQ(f.channels, flac.channels());
    EXPECT_EQ(f.samplesPerSec, static_cast<std::uint32_t>(flac.sample_rate()));
    // The format carries the sample rate in the byte rate field and a block align of 1, not
    // figures computed from channels and depth.
    EXPECT_EQ(f.avgBytesPerSec, f.samplesPerSec);
    EXPECT_EQ(f.blockAlign, 1);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_TRUE(f.extra.empty());
  }
}

TEST(FlacInfoTest, ReadHandsOutTheFileBytes) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  const Bytes bytes = ReadAll(path);
  CFlacInfo flac;
  ASSERT_TRUE(flac.Open(path, kOpenRead, 0));
  std::uint8_t buffer[1000];
  ASSERT_EQ(flac.Read(buffer, sizeof buffer), 1000);
  EXPECT_EQ(std::memcmp(buffer, "fLaC", 4), 0);
  EXPECT_EQ(std::memcmp(buffer, bytes.data(), sizeof buffer), 0);
  EXPECT_EQ(flac.position(), 1000);

  // Byte seeks, one after another: origin, offset, position reached.
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // Each row starts where the one before it left the file, so the order matters. An offset from
  // kSeekEnd counts backwards: 10 gives size - 10, and -5 gives size + 5, past the end. The seek
  // to -1 returns 0 but does not move, which the next row shows: the unknown origin 9 also moves
  // nothing and reports size - 10. From there -20 gives size - 30.
  const struct {
    int origin;
    std::int64_t offset, position;
  } kSeeks[] = {
      {kSeekData, 100, 100},  {kSeekCurrent, 50, 150}, {kSeekEnd, 10, size - 10},
      {kSeekData, -1, 0},     {9, 3, size - 10},       {kSeekCurrent, -20, size - 30},
      {kSeekEnd, -5, size + 5}, {kSeekData, 0, 0},
  };
  for (const auto& s : kSeeks) {
    SCOPED_TRACE(std::to_string(s.origin) + " " + std::to_string(s.offset));
    EXPECT_EQ(flac.Seek(s.offset, s.origin), s.position);
  }
  // The table ends at position 0, so this seek sets up a read that asks for 1000 bytes with 30
  // left. The read after that stands at the end and gets 0.
  ASSERT_EQ(flac.Seek(size - 30, kSeekData), size - 30);
  ASSERT_EQ(flac.Read(buffer, sizeof buffer), 30);  // the rest only
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + size - 30, 30), 0);
  EXPECT_EQ(flac.Read(buffer, sizeof buffer), 0);

  flac.Close();
  EXPECT_FALSE(flac.is_open());
  // Once closed, reads and both kinds of seek return 0 instead of the last position.
  EXPECT_EQ(flac.Read(buffer, 4), 0);
  EXPECT_EQ(flac.Seek(4, kSeekData), 0);
  EXPECT_EQ(flac.SeekSample(4, kSeekData), 0);
}

TEST(FlacInfoTest, AccessAndShareModes) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  test::TempDir dir;
  const std::string file = dir.File("shared.flac");
  fs::copy_file(path, file);
  // Share mode 0 lets others only read; 0x40 lets them write too.
  const struct {
    int share;
    bool others_write;
  } kShares[] = {{0, false}, {0x20, true}, {0x40, true}};
  // Here 0x20 has the same effect as 0x40: a second opener may write. Only share mode 0 keeps
  // writers out.
  for (const auto& c : kShares) {
    SCOPED_TRACE(c.share);
    CFlacInfo flac;
    ASSERT_TRUE(flac.Open(file, kOpenRead, c.share));
    // The CFlacInfo stays open while both try, so its share mode is what decides. The reader is
    // still open when the writer comes, and in the last two rows it must not get in the writer's
    // way.
    platform::File reader, writer;
    EXPECT_TRUE(reader.Open(file, platform::kAccessRead, platform::kShareCompat));
    EXPECT_EQ(writer.Open(file, platform::kAccessReadWrite, platform::kShareCompat), c.others_write);
  }
  // Create: an empty file that is neither read nor sought.
  const std::string created = dir.File("new.flac");
  CFlacInfo flac;
  // Creating succeeds on a file with no FLAC header in it, while the calls below return 0 and
  // leave the file empty.
  ASSERT_TRUE(flac.Open(created, kOpenCreate, 0));
  EXPECT_EQ(flac.access_mode(), kOpenCreate);
  std::uint8_t buffer[4];
  EXPECT_EQ(flac.Read(buffer, 4), 0);
  EXPECT_EQ(flac.Seek(0, kSeekData), 0);
  EXPECT_EQ(flac.SeekSample(10, kSeekData), 0);
  flac.Close();
  EXPECT_EQ(fs::file_size(created), 0u);
  // The file is a valid FLAC, so the refusal comes from the access mode 4 alone.
  EXPECT_FALSE(flac.Open(file, 4, 0));
}

TEST(FlacInfoTest, SeekSampleLeavesTheFileWhereTheDecoderStopped) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  const Bytes bytes = ReadAll(path);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  CFlacInfo flac;
  ASSERT_TRUE(flac.Open(path, kOpenRead, 0));
  const std::int64_t total = flac.total_samples();
  ASSERT_EQ(total, 3 * 44100);
  // Rows build on each other, as sample positions are kept between calls. Targets are clamped to 0
  // and the total, and the clamped position is really taken: -5 goes to 0, total + 1000 to the
  // total. The unknown origin 7 then stays at the total, and going back by total + 9 from there
  // gives -9, so 0 again.
  const struct {
    int origin;
    std::int64_t sample, reached;
  } kSeeks[] = {
      {kSeekData, 44100, 44100},      {kSeekCurrent, 1000, 45100}, {kSeekEnd, 100, total - 100},
      {kSeekData, -5, 0},             {kSeekData, total + 1000, total}, {7, 5, total},
      {kSeekCurrent, -total - 9, 0},  {kSeekData, 44100, 44100},
  };
  std::int64_t at_44100 = 0;
  for (const auto& s : kSeeks) {
    SCOPED_TRACE(std::to_string(s.origin) + " " + std::to_string(s.sample));
    EXPECT_EQ(flac.SeekSample(s.sample, s.origin), s.reached);
    EXPECT_EQ(flac.sample_position(), s.reached);
    // At the total no frame is left to stand on, so the byte position is the end of the file.
    if (s.reached == total) {
      EXPECT_EQ(flac.position(), size);
    }
    // Below the total the byte position is the start of a frame, not the place of the sample
    // inside it.
    if (s.reached < total) {
      EXPECT_TRUE(IsFrameStart(bytes, flac.position())) << flac.position();
      EXPECT_LT(flac.position(), size);
    }
    if (s.reached == 44100) {
      // 44100 lies in frame 10 of block size 4096 (its number follows the
      // four header bytes).
      EXPECT_EQ(bytes[flac.position() + 4], 10);
      // The table reaches 44100 twice, first from the freshly opened file and later from sample 0.
      // Both must stop at the same byte, whatever the decoder did before.
      if (at_44100 != 0) {
        EXPECT_EQ(flac.position(), at_44100);
      }
      at_44100 = flac.position();
    }
  }
  EXPECT_EQ(flac.SeekSample(0, kSeekData), 0);
  const std::vector<Block> blocks = Blocks(bytes);
  // Sample 0 lies in the first frame, which begins where the block flagged last ends.
  EXPECT_EQ(flac.position(), static_cast<std::int64_t>(blocks.back().offset + 4 + blocks.back().length));
  EXPECT_EQ(flac.SeekSample(44100, kSeekData), 44100);
  // The next Read starts at the byte position.
  std::uint8_t buffer[16];
  // Sample 44100 is 3140 samples into its frame, yet the bytes read begin with the frame's sync
  // code, since that is where the seek left the file.
  ASSERT_EQ(flac.Read(buffer, sizeof buffer), 16);
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + at_44100, 16), 0);
}

TEST(FlacInfoTest, SeekSampleRecoversFromDamagedFrames) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  Bytes bytes = ReadAll(path);
  CFlacInfo clean;
  ASSERT_TRUE(clean.Open(path, kOpenRead, 0));
  // The comma operator makes the seek run before position() is read. These positions from the
  // undamaged file are what the damaged one is held to.
  const std::int64_t far_position = (clean.SeekSample(120000, kSeekData), clean.position());
  const std::int64_t near_position = (clean.SeekSample(2000, kSeekData), clean.position());
  // Scribble over the middle of the stream.
  for (std::size_t i = bytes.size() / 2 - 3000; i < bytes.size() / 2 + 3000; ++i) bytes[i] ^= 0x5A;
  test::TempDir dir;
  const std::string file = dir.File("damaged.flac");
  ASSERT_TRUE(WriteAll(file, bytes));
  CFlacInfo flac;
  ASSERT_TRUE(flac.Open(file, kOpenRead, 0));
  // Sample 66150 is half of 132300. The sample position is still reported as asked, so only the
  // later seeks can show that the decoder found its way back to real frames.
  EXPECT_EQ(flac.SeekSample(66150, kSeekData), 66150);  // inside the damage: no frame to find
  EXPECT_EQ(flac.SeekSample(120000, kSeekData), 120000);
  EXPECT_EQ(flac.position(), far_position);
  // Goes backwards over the damage, after the forward seek has passed it.
  EXPECT_EQ(flac.SeekSample(2000, kSeekData), 2000);
  EXPECT_EQ(flac.position(), near_position);
}

TEST(FlacInfoTest, CountsSamplesWhenStreamInfoHasNoTotal) {
  const std::string path = FlacFile();
  // Writing to a pipe means ffmpeg cannot go back to STREAMINFO to fill in the total, so this is a
  // natural case next to the one zeroed by hand. 1.25 seconds at 32000 Hz are 40000 samples.
  const std::string piped = PeerFile("oggflac-ffmpeg-piped.flac",
                                     "sh -c 'ffmpeg -nostdin -loglevel error -f lavfi -i sine=r=32000:d=1.25 "
                                     "-c:a flac -f flac - > \"$0\"'");
  if (path.empty()) GTEST_SKIP() << "no flac";
  // STREAMINFO body: block sizes (4), frame sizes (6), then 20 bits rate, 3
  // channels, 5 bits, 36 bits total samples.
  Bytes zeroed = ReadAll(path);
  // The body starts at 8, after "fLaC" and a block header. Ten bytes and 28 bits come before the
  // total, so it begins in the low half of body byte 13 and fills bytes 14 to 17. The high half
  // belongs to the sample depth and must stay.
  zeroed[8 + 13] &= 0xF0;
  for (int i = 14; i < 18; ++i) zeroed[8 + i] = 0;
  test::TempDir dir;
  const std::string file = dir.File("no-total.flac");
  ASSERT_TRUE(WriteAll(file, zeroed));
  CFlacInfo flac;
  ASSERT_TRUE(flac.Open(file, kOpenRead, 0));
  EXPECT_EQ(flac.total_samples(), 3 * 44100);
  // A seek from the end needs the total, so this proves that the counted value is used for seeking
  // and not just reported.
  EXPECT_EQ(flac.SeekSample(1000, kSeekEnd), 3 * 44100 - 1000);
  if (!piped.empty()) {
    // Opens a second file on an object that still has the first one open; the total must be that
    // of the new file.
    ASSERT_TRUE(flac.Open(piped, kOpenRead, 0));
    EXPECT_EQ(flac.total_samples(), 40000);
  }
}

TEST(FlacInfoTest, RefusesFilesThatAreNotFlac) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  const Bytes good = ReadAll(path);
  Bytes zero_rate = good;  // 20 bits of rate at STREAMINFO body offset 10
  zero_rate[8 + 10] = 0;
  zero_rate[8 + 11] = 0;
  // The rate ends in the high half of this byte; the low half holds the channels and the top bit
  // of the depth.
  zero_rate[8 + 12] &= 0x0F;
  Bytes padding_first = {'f', 'L', 'a', 'C', 0x81, 0, 0, 8};  // a lone PADDING block, no STREAMINFO
  // Eight bytes complete the padding body announced in the header, and 100 more stand in the place
  // of frames. The block chain itself is therefore whole, and only STREAMINFO is lacking.
  padding_first.resize(padding_first.size() + 8 + 100, 0);
  Bytes runs_past_end(good.begin(), good.begin() + 200);  // STREAMINFO whole, SEEKTABLE cut

  // A file is rewritten only when it is FLAC; the stream information does
  // not matter to the rewrite, but a comment block is added only after it.
  const struct {
    // The three flags are separate because opening and rewriting have different demands: a sample
    // rate of 0 stops the open, yet the tags can still be written.
    const char* name;
    Bytes bytes;
    bool opens, written, unchanged;
  } kCases[] = {
      {"empty", {}, false, false, true},
      {"text", Bytes(500, 'x'), false, false, true},
      {"magic only", {'f', 'L', 'a', 'C'}, false, false, true},
      {"STREAMINFO cut", Bytes(good.begin(), good.begin() + 20), false, false, true},
      {"no STREAMINFO", padding_first, false, false, true},
      {"sample rate 0", zero_rate, false, true, false},
      {"metadata running past the end", runs_past_end, false, false, true},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("case.flac");
    ASSERT_TRUE(WriteAll(file, c.bytes));
    CFlacInfo flac;
    AudioTags tags;
    EXPECT_EQ(flac.Open(file, kOpenRead, 0), c.opens);
    EXPECT_EQ(flac.is_open(), c.opens);
    EXPECT_EQ(flac.ReadTags(file, &tags), c.opens);
    flac.Close();
    // Gives WriteTags something to change, so that an unchanged file means a refusal and not
    // merely that there was nothing to do.
    tags.Title = u"x";
    EXPECT_EQ(CFlacInfo::WriteTags(file, tags), c.written);
    if (c.unchanged) {
      EXPECT_EQ(ReadAll(file), c.bytes);
    }
  }
  // Each case reuses one file name, so a second entry would be a temporary file left behind by
  // WriteTags.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  CFlacInfo flac;
  EXPECT_FALSE(flac.Open(dir.File("missing.flac"), kOpenRead, 0));
  // With no file to open, ReadTags returns false even when given a null tags pointer.
  EXPECT_FALSE(flac.ReadTags(dir.File("missing.flac"), nullptr));
  EXPECT_FALSE(CFlacInfo::WriteTags(dir.File("missing.flac"), AudioTags()));
}

// The metadata blocks of a file as type and body, and the frames after them.
struct Layout {
  // The types are kept without the last flag, so blocks can be reordered, dropped or added freely;
  // Join sets the flag anew.
  std::vector<std::pair<int, Bytes>> blocks;
  Bytes frames;
};

Layout LayoutOf(const Bytes& file) {
  Layout l;
  const std::vector<Block> blocks = Blocks(file);
  for (const Block& k : blocks) {
    const auto body = file.begin() + static_cast<long>(k.offset + 4);
    l.blocks.emplace_back(k.type, Bytes(body, body + static_cast<long>(k.length)));
  }
  // Everything after the last block counts as frames. This needs a file with at least one block
  // and whole metadata, since back() and the iterators are not checked.
  l.frames.assign(file.begin() + static_cast<long>(blocks.back().offset + 4 + blocks.back().length), file.end());
  return l;
}

// "fLaC", the blocks (the last one flagged when `flag_last`), the frames.
Bytes Join(const Layout& l, bool flag_last = true) {
  Bytes out = {'f', 'L', 'a', 'C'};
  for (std::size_t i = 0; i < l.blocks.size(); ++i) {
    const Bytes& body = l.blocks[i].second;
    // Only the final block gets 0x80. With flag_last false none does, which builds a chain that
    // runs on into the frames.
    out.push_back(static_cast<std::uint8_t>(l.blocks[i].first | (flag_last && i + 1 == l.blocks.size() ? 0x80 : 0)));
    out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), l.frames.begin(), l.frames.end());
  return out;
}

// A comment block body: vendor "v", the entries, and `count` as the count
// it claims.
Bytes CommentBody(const std::vector<std::string>& entries, std::uint32_t count) {
  Bytes body = VorbisCommentBody("v", entries);
  // The count follows the four bytes of vendor length and the single byte "v", so it starts at
  // offset 5, little-endian. The helper's true count is overwritten, so that a test can claim 50
  // entries and supply two.
  for (int i = 0; i < 4; ++i) body[5 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  return body;
}

// Odd chains of metadata blocks: what opens, with which first frame and
// which tags, and what is no FLAC file. The first frame of a file that opens
// is the end of the block flagged last.
TEST(FlacInfoTest, WalksOddMetadataLayouts) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  const Bytes good = ReadAll(path);
  const Layout base = LayoutOf(good);  // STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PADDING
  ASSERT_EQ(base.blocks.size(), 4u);
  const auto& si = base.blocks[0];
  const auto& seektable = base.blocks[1];
  const auto& comments = base.blocks[2];
  const auto& padding = base.blocks[3];
  const Bytes& info = si.second;
  // Both arguments are taken by value, so a case can change the blocks or the frames and leave
  // base as it was for the rows that follow.
  auto with = [&](std::vector<std::pair<int, Bytes>> blocks, Bytes frames) { return Join({std::move(blocks), std::move(frames)}); };
  auto chain = [&](std::vector<std::pair<int, Bytes>> blocks) { return with(std::move(blocks), base.frames); };
  Bytes no_total = info;  // 36 bits of total samples end the STREAMINFO's 18th byte
  no_total[13] &= 0xF0;
  std::fill(no_total.begin() + 14, no_total.begin() + 18, 0);
  Bytes second_info = info;  // a rate of 48000 Hz in a second STREAMINFO
  // 48000 is 0x0BB80 in 20 bits: 0x0B, 0xB8 and a high half of 0. The low half of the third byte
  // is kept, so that the rate is what tells the two blocks apart.
  second_info[10] = 0x0B;
  second_info[11] = 0xB8;
  second_info[12] = static_cast<std::uint8_t>(0x00 | (info[12] & 0x0F));
  Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  // The tag header is 10 bytes and announces 10 more, so "fLaC" is found at offset 20.
  id3.resize(20, 0);
  id3.insert(id3.end(), good.begin(), good.end());
  Bytes picture = {0, 0, 0, 3, 0, 0, 0, 9, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 0, 0, 0};
  picture.resize(picture.size() + 16, 0);  // width, height, depth, colours
  picture.insert(picture.end(), {0, 0, 0, 1, 'x'});  // one byte of data
  // When metaflac cannot make this file the path is empty, and its row in the table falls back to
  // the plain file, so the other rows still run.
  const std::string peer = PeerFile(
      "flac-cuesheet-picture-seekpoints.flac",
      "sh -c 'cp \"" + path + "\" \"$0\" && printf \"x\" > \"$0.png\" && printf \"FILE \\\"a.wav\\\" WAVE\\n  TRACK 01 AUDIO\\n"
      "    INDEX 01 00:00:00\\n  TRACK 02 AUDIO\\n    INDEX 01 00:01:00\\n\" > \"$0.cue\" && "
      "metaflac --import-cuesheet-from=\"$0.cue\" --import-picture-from=\"3|image/png|cover|1x1x24|$0.png\" "
      "--add-seekpoint=10x \"$0\"; s=$?; rm -f \"$0.png\" \"$0.cue\"; exit $s'");
  const std::vector<std::string> entries = {"ARTIST=Someone", "TITLE=Song"};
  Bytes vendor_past = CommentBody(entries, 2);
  vendor_past[0] = 0xFF;  // vendor length 255 in a body of 35 bytes
  const struct {
    // Damage inside a comment block costs only the tags that can no longer be read: the file
    // opens, and entries before the damage still count. A chain that cannot be followed to its
    // last block, or a STREAMINFO that is absent or too short, refuses the whole file. Extra bytes
    // after STREAMINFO's fields do no harm, nor does its place in the chain.
    const char* name;
    Bytes bytes;
    bool opens;
    std::u16string title, artist;
  } kCases[] = {
      {"flac's own layout", good, true, u"Song", u"Someone"},
      {"metaflac: CUESHEET, PICTURE, seek points", peer.empty() ? good : ReadAll(peer), true, u"Song", u"Someone"},
      {"an ID3v2 tag before fLaC", id3, false, u"", u""},
      {"no STREAMINFO", chain({comments, padding}), false, u"", u""},
      {"STREAMINFO after the comments", chain({comments, si, padding}), true, u"Song", u"Someone"},
      {"two STREAMINFO blocks: the first counts", chain({si, {0, second_info}, comments}), true, u"Song", u"Someone"},
      {"STREAMINFO of 0 bytes", chain({{0, {}}, comments, padding}), false, u"", u""},
      {"STREAMINFO of 30 bytes", chain({{0, Bytes(info.begin(), info.begin() + 30)}, comments, padding}), false, u"", u""},
      {"STREAMINFO of 40 bytes", chain({{0, [&] { Bytes b = info; b.resize(40, 0); return b; }()}, comments}), true,
       u"Song", u"Someone"},
      {"a block past the end of the file", Bytes(good.begin(), good.begin() + 300), false, u"", u""},
      {"the last block flagged nowhere", Join(base, /*flag_last=*/false), false, u"", u""},
      {"metadata only, no frames", with(base.blocks, {}), true, u"Song", u"Someone"},
      {"comment block cut after its first entry", chain({si, {4, Bytes(comments.second.begin(), comments.second.begin() + 60)}}),
       true, u"", u"Someone"},
      {"more comments claimed than the block holds", chain({si, {4, CommentBody(entries, 50)}}), true, u"Song",
       u"Someone"},
      {"a count past any block", chain({si, {4, CommentBody(entries, 200000)}}), true, u"Song", u"Someone"},
      {"a vendor length past the block", chain({si, {4, vendor_past}, padding}), true, u"", u""},
      {"a comment block shorter than its counts", chain({si, {4, {1, 0, 0, 0, 'v', 0, 0}}, padding}), true, u"", u""},
      {"two comment blocks: the first counts", chain({si, {4, CommentBody({"TITLE=first"}, 1)}, comments}), true,
       u"first", u""},
      {"no total samples: the frames are counted", chain({{0, no_total}, comments}), true, u"Song", u"Someone"},
      {"the largest padding", chain({si, comments, {1, Bytes(0xFFFFFF, 0)}}), true, u"Song", u"Someone"},
      {"block type 127 in the chain", chain({si, comments, {127, {1, 2, 3}}, padding}), true, u"Song", u"Someone"},
      {"block type 127 last", chain({si, comments, {127, {1, 2, 3}}}), true, u"Song", u"Someone"},
      {"APPLICATION, PICTURE, CUESHEET of garbage, SEEKTABLE",
       chain({si, {2, {'t', 'e', 's', 't', 1}}, {6, picture}, {5, Bytes(20, 0)}, seektable, comments}), true, u"Song",
       u"Someone"},
      {"APPLICATION shorter than its id", chain({si, {2, {'t', 'e'}}, comments}), false, u"", u""},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("odd.flac");
    ASSERT_TRUE(WriteAll(file, c.bytes));
    // IsFlacFile, ReadTags and Open must agree on each layout, so one expected value serves all
    // three.
    EXPECT_EQ(CFlacInfo::IsFlacFile(file, 0), c.opens);
    CFlacInfo flac;
    AudioTags tags;
    EXPECT_EQ(flac.ReadTags(file, &tags), c.opens);
    // The tags start empty for each case, so a refused file must leave them so.
    EXPECT_EQ(tags.Title, c.title);
    EXPECT_EQ(tags.Artist, c.artist);
    ASSERT_EQ(flac.Open(file, kOpenRead, 0), c.opens);
    // A refused file may have no complete chain, so the block walk below is only for those that
    // open.
    if (!c.opens) continue;
    // One set of values serves all rows that open: the second STREAMINFO would show up here as
    // 48000, and a zeroed total as something other than 132300. The row without frames still has
    // the total that STREAMINFO states.
    EXPECT_EQ(flac.sample_rate(), 44100);
    EXPECT_EQ(flac.channels(), 2);
    EXPECT_EQ(flac.bits_per_sample(), 16);
    EXPECT_EQ(flac.total_samples(), 3 * 44100);
    EXPECT_EQ(flac.file_size(), static_cast<std::int64_t>(c.bytes.size()));
    const Block last = Blocks(c.bytes).back();
    EXPECT_EQ(flac.SeekSample(0, kSeekData), 0);
    // For the row without frames this is also the end of the file.
    EXPECT_EQ(flac.position(), static_cast<std::int64_t>(last.offset + 4 + last.length));
  }
}

TEST(FlacInfoTest, ReadsCommentsIntoTags) {
  const std::string path = FlacFile();
  if (path.empty()) GTEST_SKIP() << "no flac";
  CFlacInfo flac;
  AudioTags tags;
  ASSERT_TRUE(flac.ReadTags(path, &tags));
  EXPECT_EQ(tags.Artist, u"Someone");  // keys in capitals
  EXPECT_EQ(tags.Title, u"Song");
  EXPECT_EQ(tags.Album, u"Record");
  EXPECT_EQ(tags.Comments, u"Nice");
  EXPECT_EQ(tags.Genre, u"Jazz");
  // Numbers are read from the front of the text: "2004-05-01" gives 2004 and "7/12" gives 7.
  EXPECT_EQ(tags.Year, 2004);
  EXPECT_EQ(tags.Track, 7);
  // ReadTags fills in the stream information too, with no call to Open before it.
  EXPECT_EQ(flac.sample_rate(), 44100);

  // Entries written here: name prefixes, repeats, an empty name, UTF-8.
  const Bytes good = ReadAll(path);
  const struct {
    const char* name;
    std::vector<std::string> entries;
    AudioTags expected;
  } kCases[] = {
      {"prefix of a key", {"TIT=Short", "C=first c-key", "Comm=note"}, [] {
         AudioTags t;
         t.Title = u"Short";
         t.Copyright = u"first c-key";
         t.Comments = u"note";
         return t;
       }()},
      {"later entry wins", {"ARTIST=one", "artist=two"}, [] {
         AudioTags t;
         t.Artist = u"two";
         return t;
       }()},
      {"empty name, longer name, no '='", {"=nothing", "ALBUMARTISTS=no", "URL"}, AudioTags()},
      {"aliases", {"DESCRIPTION=described", "ALBUMARTIST=album artist"}, [] {
         AudioTags t;
         t.Comments = u"described";
         t.Artist = u"album artist";
         return t;
       }()},
      {"own key wins over an alias", {"ARTIST=own", "ALBUMARTIST=album artist", "DESCRIPTION=d", "COMMENT=c"}, [] {
         AudioTags t;
         t.Artist = u"own";
         t.Comments = u"c";
         return t;
       }()},
      {"UTF-8", {"OriginalArtist=\xc3\x89mile \xe2\x98\x83", "encodedby=me", "url=http://x"}, [] {
         AudioTags t;
         t.OriginalArtist = u"\u00c9mile \u2603";
         t.EncodedBy = u"me";
         t.URL = u"http://x";
         return t;
       }()},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("c.flac");
    // The rest of the file is the untouched original, so a difference in the result can only come
    // from the entries.
    ASSERT_TRUE(WriteAll(file, WithCommentBody(good, VorbisCommentBody("v", c.entries))));
    AudioTags read;
    ASSERT_TRUE(flac.ReadTags(file, &read));
    EXPECT_EQ(read.Title, c.expected.Title);
    EXPECT_EQ(read.Copyright, c.expected.Copyright);
    EXPECT_EQ(read.Comments, c.expected.Comments);
    EXPECT_EQ(read.Artist, c.expected.Artist);
    EXPECT_EQ(read.Album, c.expected.Album);
    EXPECT_EQ(read.OriginalArtist, c.expected.OriginalArtist);
    EXPECT_EQ(read.EncodedBy, c.expected.EncodedBy);
    EXPECT_EQ(read.URL, c.expected.URL);
  }

  // A comment length far past the block: the stream still opens, no tag is read.
  Bytes huge = VorbisCommentBody("v", {"ARTIST=x"});
  // The first entry's length sits at offsets 9 to 12, lowest byte first, and becomes 0xFFFFFFF0.
  // Adding that to a 32-bit offset would wrap round, so it tests how the bound is checked.
  huge[5 + 4] = 0xF0;  // first entry length (after vendor length 4, "v", count 4)
  huge[5 + 5] = huge[5 + 6] = huge[5 + 7] = 0xFF;
  const std::string file = dir.File("huge.flac");
  ASSERT_TRUE(WriteAll(file, WithCommentBody(good, huge)));
  AudioTags read;
  // A value set beforehand shows that ReadTags leaves a field alone when no comment for it can be
  // read.
  read.Artist = u"kept";
  EXPECT_TRUE(flac.ReadTags(file, &read));
  EXPECT_EQ(read.Artist, u"kept");
  EXPECT_TRUE(flac.Open(file, kOpenRead, 0));
}

// Only what changed is rewritten: the other comments (their text and order),
// the vendor, every other block and the frames stay byte for byte.
TEST(FlacInfoTest, WriteTagsRewritesOnlyTheChangedComments) {
  const std::string source = FlacFile();
  if (source.empty()) GTEST_SKIP() << "no flac";
  test::TempDir dir;
  const std::string path = dir.File("song.flac");
  // The file from FlacFile() is shared with the other tests and is needed below as the original,
  // so the edits go to a copy.
  fs::copy_file(source, path);
  const Bytes before = ReadAll(path);
  const std::vector<Block> old_blocks = Blocks(before);
  ASSERT_EQ(old_blocks.size(), 4u);
  const Comments old = CommentsOf(before);

  CFlacInfo flac;
  AudioTags tags;
  ASSERT_TRUE(flac.ReadTags(path, &tags));
  EXPECT_EQ(tags.Year, 2004);
  EXPECT_EQ(tags.Track, 7);
  // Year and Track hold less than their comments do, 2004 for "2004-05-01". Writing them back
  // regardless would cut the text, so an unchanged value has to keep its comment as it is.
  ASSERT_TRUE(CFlacInfo::WriteTags(path, tags));
  EXPECT_EQ(ReadAll(path), before);  // nothing changed: nothing written

  // The padding pays for the longer title, so the change is made in place: a
  // second hard link sees it too.
  const std::string link = dir.File("link.flac");
  // Replacing the file under the same name would leave the link with the old bytes.
  fs::create_hard_link(path, link);
  tags.Title = u"New \u00e9t\u00e9";
  ASSERT_TRUE(CFlacInfo::WriteTags(path, tags));
  const Bytes after = ReadAll(path);
  EXPECT_EQ(ReadAll(link), after);
  // Removed here so that the count of directory entries further down sees only song.flac.
  fs::remove(link);
  const std::vector<Block> blocks = Blocks(after);
  ASSERT_EQ(blocks.size(), 4u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].type, old_blocks[i].type);
    EXPECT_EQ(blocks[i].last, old_blocks[i].last);
    // These two are expected to differ: "TITLE=Song" takes 10 bytes and the new entry 15, so the
    // comments grow by 5 and the padding has to give up 5.
    if (blocks[i].type == 4 || blocks[i].type == 1) continue;  // comments, padding
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(old_blocks[i].offset),
                           before.begin() + static_cast<long>(old_blocks[i].offset + 4 + old_blocks[i].length),
                           after.begin() + static_cast<long>(blocks[i].offset)))
        << "block " << i;
  }
  const Comments c = CommentsOf(after);
  EXPECT_EQ(c.vendor, old.vendor);
  std::vector<std::string> expected = old.entries;
  // The new title replaces the old one at its place in the list, in UTF-8; the comparison covers
  // order as well as text.
  for (std::string& e : expected)
    if (e.rfind("TITLE=", 0) == 0) e = "TITLE=New \xc3\xa9t\xc3\xa9";
  EXPECT_EQ(c.entries, expected);  // DATE=2004-05-01, TRACKNUMBER=7/12, REPLAYGAIN_X kept
  // The frames are untouched, and where they were: the padding paid for the
  // longer title.
  EXPECT_EQ(after.size(), before.size());
  const Block& last = old_blocks.back();
  // The length of the frames is taken from the old layout, and both files are then compared from
  // their ends backwards.
  const std::size_t frames = before.size() - (last.offset + 4 + last.length);
  ASSERT_GE(after.size(), frames);
  EXPECT_TRUE(std::equal(before.end() - static_cast<long>(frames), before.end(),
                         after.end() - static_cast<long>(frames)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A changed number is written as a number; a field cleared loses its comment.
  tags.Year = 1999;
  tags.Artist.clear();
  ASSERT_TRUE(CFlacInfo::WriteTags(path, tags));
  const std::vector<std::string> entries = CommentsOf(ReadAll(path)).entries;
  // Year really changed this time, so month and day go. Track did not, and its "/12" is still
  // there.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "DATE=1999"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TRACKNUMBER=7/12"), entries.end());
  EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                           [](const std::string& e) { return e.rfind("ARTIST=", 0) == 0; }));
  AudioTags read;
  ASSERT_TRUE(flac.ReadTags(path, &read));
  EXPECT_EQ(read.Title, tags.Title);
  EXPECT_EQ(read.Year, 1999);
  EXPECT_EQ(read.Track, 7);
  EXPECT_TRUE(read.Artist.empty());
  // Equal digests of the decoded audio show that a decoder still finds the frames after both
  // rewrites.
  if (test::HavePeer("ffmpeg")) {
    EXPECT_EQ(test::DecodedMd5(path), test::DecodedMd5(source));
  }
}

// A file without a comment block gets one, out of its padding when that has
// room (the frames then stay where they were), else in front of the frames.
TEST(FlacInfoTest, WriteTagsAddsACommentBlock) {
  const std::string source = FlacFile();
  if (source.empty()) GTEST_SKIP() << "no flac";
  // This leaves 42 bytes of header and metadata, then the frames, with no spare room for a comment
  // block.
  const Bytes bare = StreamInfoOnly(ReadAll(source));
  Bytes padded = bare;
  const Block info = Blocks(bare).front();
  const long after_info = static_cast<long>(info.offset + 4 + info.length);
  // STREAMINFO no longer ends the chain once padding follows it, so its last flag moves to the
  // padding header.
  padded[info.offset] &= 0x7F;
  const Bytes padding = {0x81, 0x00, 0x04, 0x00};  // last, PADDING, 1024 bytes
  padded.insert(padded.begin() + after_info, padding.begin(), padding.end());
  // The header went in first, so its body belongs four bytes further on. begin() is asked for
  // again because the insert before it may have moved the storage.
  padded.insert(padded.begin() + after_info + 4, 1024, 0);
  AudioTags tags;
  tags.Title = u"Added";
  test::TempDir dir;
  for (const bool has_padding : {false, true}) {
    const Bytes* start = has_padding ? &padded : &bare;
    SCOPED_TRACE(has_padding ? "padding" : "no padding");
    const std::string path = dir.File("added.flac");
    ASSERT_TRUE(WriteAll(path, *start));
    ASSERT_TRUE(CFlacInfo::WriteTags(path, tags));
    const Bytes after = ReadAll(path);
    const std::vector<Block> blocks = Blocks(after);
    // With padding the result is STREAMINFO, comments and what is left of the padding. Without it
    // the comments come last and must carry the flag that STREAMINFO gave up.
    ASSERT_EQ(blocks.size(), has_padding ? 3u : 2u);
    EXPECT_EQ(blocks[0].type, 0);
    EXPECT_FALSE(blocks[0].last);
    EXPECT_EQ(blocks[1].type, 4);
    EXPECT_EQ(blocks.back().last, true);
    EXPECT_EQ(CommentsOf(after).entries, std::vector<std::string>{"TITLE=Added"});
    if (has_padding) {
      // The new block is paid for out of the 1024 bytes, so the file does not grow and the frames
      // do not move.
      EXPECT_EQ(after.size(), padded.size());
    }
    CFlacInfo flac;
    AudioTags read;
    ASSERT_TRUE(flac.ReadTags(path, &read));
    EXPECT_EQ(read.Title, u"Added");
    if (test::HavePeer("ffmpeg")) {
      EXPECT_EQ(test::DecodedMd5(path), test::DecodedMd5(source));
    }
  }
}

TEST(FlacInfoTest, TagsWrittenAreReadByPeers) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string source = FlacFile();
  if (source.empty()) GTEST_SKIP() << "no flac";
  test::TempDir dir;
  const std::string path = dir.File("peer.flac");
  fs::copy_file(source, path);
  ASSERT_TRUE(CFlacInfo::WriteTags(path, test::PeerCheckTags()));
  // A false result is treated as mutagen not being there and skips the test.
  if (!test::PeersReadTags(path, "format_tags", "mutagen.flac.FLAC")) GTEST_SKIP() << "no mutagen";
}

}  // namespace
}  // namespace velmora3

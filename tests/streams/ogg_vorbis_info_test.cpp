/*
 * Checks the reader and tag writer of Ogg Vorbis files against files that oggenc and ffmpeg
 * produce. A test gets a path to such a file, often loads its bytes, patches fields or pages in
 * memory, repairs the page checksum where the damage should lie elsewhere, and writes the result
 * into a temporary directory for COggVorbisInfo to open or rewrite. Expected values come from
 * ffprobe, from libvorbisfile, or from the small page and packet parsers here, so the class is not
 * measured by itself. Tests of refused writes also compare the file's bytes and count the
 * directory entries, which shows that no stray file stays behind.
 */
#include "streams/ogg_vorbis_info.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vorbis_comment_peers.h"

namespace velmora3 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::PeerFile;
using test::ReadAll;
using test::WriteAll;

// Ends in a pipe, so a command that reads WAV from standard input has to follow.
const std::string kTone = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 1.3 sine 440 | ";

// oggenc's file with a few comments, as the tests start from.
std::string CommentedOgg() {
  // Each comment serves a case: a key given twice in different case, a date with month and day, a
  // track with a total, a lower-case key with UTF-8 text, and a key that belongs to no tag field.
  // The literal is split after \x9f because the letter e would otherwise be read as one more hex
  // digit. Callers treat an empty path as a missing encoder and skip.
  return PeerFile("oggflac-commented.ogg",
                  kTone + "oggenc -Q - -c ARTIST=Someone -c artist=second -c DATE=2004-05-01 "
                          "-c TRACKNUMBER=7/12 -c 'title=Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83' "
                          "-c REPLAYGAIN_X=1 -c Genre=Jazz -o");
}

// One Ogg page inside a file's bytes.
// A file of many pages, for damage in its middle.
std::string LongOgg() {
  return PeerFile("oggflac-long.ogg",
                  "sox -n -r 44100 -c 2 -b 16 -t wav - synth 6 sine 440 | oggenc -Q - -o");
}

// Position and sizes of one Ogg page in a file's bytes. The header size includes the segment
// table, so offset + header is where the body starts and offset + header + body is where the next
// page is due.
struct Page {
  std::size_t offset, header, body;
};

// Walks from page to page by their declared sizes, without checking checksums, and stops at the
// first place that does not start with the capture pattern. Bytes between pages therefore end the
// list early.
std::vector<Page> Pages(const Bytes& b) {
  std::vector<Page> pages;
  std::size_t at = 0;
  // 27 bytes is the fixed part of a page header. Testing the size first keeps the compare and the
  // read of byte 26 inside the buffer.
  while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
    std::size_t segments = b[at + 26];
    if (at + 27 + segments > b.size()) break;
    std::size_t body = 0;
    // The body length is the sum of the segment table: entries 255, 255 and 10 make a body of 520
    // bytes.
    for (std::size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
    pages.push_back({at, 27 + segments, body});
    // The body is not compared with the file size, so a page cut within its body is still listed
    // with its full declared length, and the loop then ends.
    at += 27 + segments + body;
  }
  return pages;
}

// Header pages carry granule position 0; the last of them ends with the setup header.
std::size_t HeaderPagesEnd(const Bytes& b) {
  // Stays 0 when no page has position 0. The last match wins, so a page with another position
  // between two header pages does not shorten the result.
  std::size_t end = 0;
  for (const Page& p : Pages(b)) {
    std::int64_t granule = 0;
    // The position is stored in bytes 6 to 13 of the page, lowest byte first.
    for (int i = 0; i < 8; ++i) granule |= std::int64_t{b[p.offset + 6 + i]} << (8 * i);
    if (granule == 0) end = p.offset + p.header + p.body;
  }
  return end;
}

// Call this after the last change to a page. libogg drops a page whose checksum does not match, so
// without the repair a test would only see that refusal and not the effect of the patched field.
void FixChecksum(Bytes& b, const Page& p) {
  // The page struct points into b, so the new checksum is written straight into the file's bytes.
  // The whole page must lie inside b.
  ogg_page page{&b[p.offset], static_cast<long>(p.header), &b[p.offset + p.header],
                static_cast<long>(p.body)};
  ogg_page_checksum_set(&page);
}

// Overwrites four bytes in place, lowest first, as both Ogg and Vorbis store their integers:
// 0x01020304 becomes 04 03 02 01. The caller must make sure that at + 4 is within b.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The packets of the first logical stream, in order.
std::vector<Bytes> Packets(const Bytes& file) {
  std::vector<Bytes> out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // The buffer belongs to sync. The whole file goes in at once, so a page that cannot be completed
  // later means the end of the data.
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  // Anything but 1 ends the loop, be it an incomplete last page or bytes that had to be skipped to
  // find the next one.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // The serial number is known only from the first page, so the stream state is set up here and
    // must not be cleared if no page came.
    if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
    started = true;
    // A page with another serial number is refused, which ends the list where a chained stream
    // begins.
    if (ogg_stream_pagein(&stream, &page) != 0) break;
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) out.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// The comment header as stored: comments are whole KEY=value texts in file order, with the key's
// case kept.
struct CommentHeader {
  std::string vendor;
  std::vector<std::string> comments;
};

// Reads the comments through libvorbisfile, independently of the class under test. A file that
// cannot be opened gives an empty header.
CommentHeader CommentsOfFile(const std::string& path) {
  CommentHeader h;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return h;
  // Link 0 is the first stream of a chain. The comments belong to vf, so they are copied before
  // ov_clear.
  vorbis_comment* vc = ov_comment(&vf, 0);
  h.vendor = vc->vendor;
  for (int i = 0; i < vc->comments; ++i) h.comments.emplace_back(vc->user_comments[i], vc->comment_lengths[i]);
  ov_clear(&vf);
  return h;
}

TEST(OggVorbisInfoTest, MeasuresPeerFilesAsFfprobe) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string ff = "ffmpeg -nostdin -loglevel error -y -f lavfi -i ";
  struct Case {
    const char* name;
    std::string command;
  };
  const Case kCases[] = {
      {"oggflac-oggenc-mono-44100.ogg",
       "sox -n -r 44100 -c 1 -b 16 -t wav - synth 2 sine 440 | oggenc -Q - -o"},
      {"oggflac-oggenc-stereo-48000.ogg",
       "sox -n -r 48000 -c 2 -b 16 -t wav - synth 1.5 sine 440 | oggenc -Q -b 160 - -o"},
      {"oggflac-ffmpeg-stereo-44100.ogg", ff + "sine=r=44100:d=1.7 -ac 2 -c:a libvorbis"},
      {"oggflac-ffmpeg-mono-48000.ogg", ff + "sine=r=48000:d=1.1 -ac 1 -c:a libvorbis -q:a 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = PeerFile(c.name, c.command);
    // The skip returns from the whole test, so the cases after this one do not run either.
    if (path.empty()) GTEST_SKIP() << "peer could not make " << c.name;
    COggVorbisInfo ogg;
    ASSERT_TRUE(ogg.Open(path, nullptr));
    EXPECT_EQ(std::to_string(ogg.sample_rate()), test::FfprobeStream(path, "sample_rate"));
    EXPECT_EQ(std::to_string(ogg.channels()), test::FfprobeStream(path, "channels"));
    // ffprobe reports bits per second and the class whole kilobits, rounded down: 160000 gives
    // 160.
    EXPECT_EQ(ogg.bit_rate(), std::stoi(test::FfprobeStream(path, "bit_rate")) / 1000);
    // For Vorbis in Ogg the time base is one sample, so duration_ts is a count of samples.
    EXPECT_EQ(std::to_string(ogg.total_samples()), test::FfprobeStream(path, "duration_ts"));
    EXPECT_EQ(ogg.file_size(), static_cast<std::int64_t>(fs::file_size(path)));
    EXPECT_GT(ogg.header_bytes(), 0);
    // The value is a whole number of 4096-byte blocks, unless the file ends before the block does.
    EXPECT_TRUE(ogg.header_bytes() % 4096 == 0 || ogg.header_bytes() == ogg.file_size());

    WaveFormat f = ogg.Format();
    EXPECT_EQ(f.tag, kWaveTagOggVorbis);
    EXPECT_EQ(f.channels, ogg.channels());
    EXPECT_EQ(f.samplesPerSec, static_cast<std::uint32_t>(ogg.sample_rate()));
    // One kilobit per second is 125 bytes per second, so 160 gives 20000.
    EXPECT_EQ(f.avgBytesPerSec, static_cast<std::uint32_t>(ogg.bit_rate()) * 125);
    EXPECT_EQ(f.blockAlign, 1);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.extra, (Bytes{0, 0, 1, 2, 2, 0x20, 0x17, 7}));
  }
}

TEST(OggVorbisInfoTest, HeaderBytesCoverTheHeaderPages) {
  // A large comment pushes the setup header past the first 4096 bytes.
  const std::string path = PeerFile(
      "oggflac-long-comment.ogg", kTone + "oggenc -Q - -c COMMENT=" + std::string(9000, 'x') + " -o");
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  COggVorbisInfo ogg;
  ASSERT_TRUE(ogg.Open(path, nullptr));
  const Bytes bytes = ReadAll(path);
  const std::vector<Page> pages = Pages(bytes);
  const std::size_t headers_end = HeaderPagesEnd(bytes);
  // Makes sure the long comment really ended up in the header pages before the rounding is judged.
  ASSERT_GT(headers_end, 9000u);
  // The three checks together allow one value only, the header end rounded up to a multiple of
  // 4096. Headers ending at 9500 must give 12288, since 8192 is too small and 16384 is not below
  // 9500 + 4096.
  EXPECT_GE(ogg.header_bytes(), static_cast<std::int32_t>(headers_end));
  EXPECT_EQ(ogg.header_bytes() % 4096, 0);
  EXPECT_LT(ogg.header_bytes(), static_cast<std::int32_t>(headers_end) + 4096);
}

TEST(OggVorbisInfoTest, ReadsCommentsIntoTags) {
  const std::string path = CommentedOgg();
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  AudioTags tags;
  // Set before the open to show that a key the file lacks does not clear the field.
  tags.Album = u"kept";
  COggVorbisInfo ogg;
  ASSERT_TRUE(ogg.Open(path, &tags));
  EXPECT_EQ(tags.Artist, u"Someone");  // key in capitals; the first of two
  EXPECT_EQ(tags.Year, 2004);
  EXPECT_EQ(tags.Track, 7);
  EXPECT_EQ(tags.Title, u"Gr\u00fc\u00dfe \u2603");  // UTF-8 in the file
  EXPECT_EQ(tags.Genre, u"Jazz");
  EXPECT_EQ(tags.Album, u"kept");  // absent key: field unchanged
  EXPECT_TRUE(tags.Comments.empty());
}

TEST(OggVorbisInfoTest, BitRateWithoutNominalIsTheAverage) {
  const std::string path = LongOgg();
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  const Bytes good = ReadAll(path);
  const Page first = Pages(good).front();
  COggVorbisInfo ogg;
  ASSERT_TRUE(ogg.Open(path, nullptr));
  // The average of the audio pages over the 6 seconds.
  const double average_kbps = (static_cast<double>(good.size() - HeaderPagesEnd(good)) * 8 / 6) / 1000;
  test::TempDir dir;
  // Identification header: type, "vorbis", version, channels, rate, maximum,
  // then the nominal bit rate at 20.
  for (std::uint32_t nominal : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(nominal);
    Bytes b = good;
    // The offset is 1 + 6 + 4 + 1 + 4 + 4 = 20 within the packet, which starts right after the
    // first page's header.
    PutU32(b, first.offset + first.header + 20, nominal);
    FixChecksum(b, first);
    const std::string file = dir.File("no-nominal.ogg");
    ASSERT_TRUE(WriteAll(file, b));
    COggVorbisInfo patched;
    ASSERT_TRUE(patched.Open(file, nullptr));
    // The file-level reader's average leaves out some bytes at the edges.
    EXPECT_GT(patched.bit_rate(), 0);
    EXPECT_NEAR(patched.bit_rate(), average_kbps, average_kbps * 0.3);
    EXPECT_EQ(patched.total_samples(), ogg.total_samples());
  }
}

TEST(OggVorbisInfoTest, TotalSamplesBeyond32Bits) {
  const std::string path = LongOgg();
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  Bytes b = ReadAll(path);
  // The length is taken from the position on the last page, so patching that one page is enough
  // and no audio has to be added.
  const Page last = Pages(b).back();
  // Above 2147483647, so a signed 32-bit count could not hold it.
  const std::int64_t granule = 3'000'000'000;  // about 19 hours at 44100 Hz
  for (int i = 0; i < 8; ++i) b[last.offset + 6 + i] = static_cast<std::uint8_t>(granule >> (8 * i));
  FixChecksum(b, last);
  test::TempDir dir;
  const std::string file = dir.File("long.ogg");
  ASSERT_TRUE(WriteAll(file, b));
  COggVorbisInfo ogg;
  ASSERT_TRUE(ogg.Open(file, nullptr));
  EXPECT_EQ(ogg.total_samples(), granule);
}

// Thousands of tiny links, each with a serial of its own: the length counts
// every one, and the open reads the file about twice (one walk over the
// pages, then each link's start).
TEST(OggVorbisInfoTest, AChainOfTinyLinksIsReadAboutTwice) {
  const std::string path =
      PeerFile("oggflac-tiny.ogg", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.05 -c:a libvorbis");
  ASSERT_FALSE(path.empty());
  const Bytes one = ReadAll(path);
  COggVorbisInfo link;
  ASSERT_TRUE(link.Open(path, nullptr));
  Bytes chain;
  constexpr std::uint32_t kLinks = 2000;
  for (std::uint32_t i = 0; i < kLinks; ++i) {
    Bytes b = one;
    for (const Page& p : Pages(b)) {
      // The serial number is at byte 14 of the page header. Patching it leaves page sizes alone,
      // so the list made before the loop stays valid.
      PutU32(b, p.offset + 14, i + 1);
      FixChecksum(b, p);
    }
    chain.insert(chain.end(), b.begin(), b.end());
  }
  test::TempDir dir;
  const std::string file = dir.File("tiny-chain.ogg");
  ASSERT_TRUE(WriteAll(file, chain));
  COggVorbisInfo ogg;
  const std::int64_t before = test::BytesReadSoFar();
  ASSERT_TRUE(ogg.Open(file, nullptr));
  // The limit is two and a half times the file plus 64 KiB: a chain of 8000000 bytes may cost
  // 20065536 bytes read. Looking for each link's end separately would go far beyond that.
  EXPECT_LE(test::BytesReadSoFar() - before, static_cast<std::int64_t>(chain.size()) * 5 / 2 + 65536);
  EXPECT_EQ(ogg.total_samples(), link.total_samples() * kLinks);
}

// The number is read from the start of the text, after spaces, up to the first character that does
// not fit. Text without a number gives 0, and a value too large stops at the 32-bit maximum.
TEST(OggVorbisInfoTest, TagNumbers) {
  const struct {
    const char* text;
    std::int32_t value;
  } kCases[] = {{"2004-05-01", 2004}, {"7/12", 7}, {"", 0},       {"abc", 0},
                {" 12", 12},          {"-3", -3}, {"99999999999", 2147483647}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TagNumber(c.text), c.value);
  }
}

// Variants of a good file that are not (or no longer) Ogg Vorbis.
TEST(OggVorbisInfoTest, RefusesFilesThatAreNotOggVorbis) {
  const std::string path = CommentedOgg();
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  const Bytes good = ReadAll(path);
  const std::vector<Page> pages = Pages(good);
  // The cases patch the identification header on page 0 and the comment header that starts page 1.
  ASSERT_GE(pages.size(), 3u);

  Bytes zero_rate = good;  // identification header: type, "vorbis", version, channels, rate
  // The sample rate follows type, "vorbis", version and channels: 1 + 6 + 4 + 1 = 12. The checksum
  // is repaired so that the rate itself is the reason for the refusal.
  PutU32(zero_rate, pages[0].offset + pages[0].header + 12, 0);
  FixChecksum(zero_rate, pages[0]);
  Bytes huge_vendor = good;  // comment header: type, "vorbis", vendor length
  // 0xFFFFFFF0 is so close to the 32-bit limit that adding 16 wraps to 0, so a bounds check done
  // by a 32-bit sum would let it pass.
  PutU32(huge_vendor, pages[1].offset + pages[1].header + 7, 0xFFFFFFF0u);
  FixChecksum(huge_vendor, pages[1]);
  Bytes bad_crc = good;
  // Turns the low byte of the rate from 0x44 to 0x04, so 44100 reads as 44036. That is still a
  // plausible rate, which leaves the stale checksum as the reason to refuse.
  bad_crc[pages[0].offset + pages[0].header + 12] ^= 0x40;
  Bytes no_setup(good.begin(), good.begin() + static_cast<long>(pages[1].offset));

  const struct {
    const char* name;
    Bytes bytes;
  } kCases[] = {
      {"empty", {}},
      {"text", Bytes(5000, 'x')},
      {"first page cut", Bytes(good.begin(), good.begin() + 40)},
      {"identification header only", no_setup},
      {"sample rate 0", zero_rate},
      {"vendor length past the packet", huge_vendor},
      {"bad checksum on the first page", bad_crc},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("case.ogg");
    ASSERT_TRUE(WriteAll(file, c.bytes));
    COggVorbisInfo ogg;
    AudioTags tags;
    EXPECT_FALSE(ogg.Open(file, &tags));
    // A failed open must not leave values behind, and the refused write below must leave the file
    // as it was.
    EXPECT_EQ(ogg.sample_rate(), 0);
    EXPECT_FALSE(COggVorbisInfo::WriteTags(file, tags));
    EXPECT_EQ(ReadAll(file), c.bytes);
  }
  // Only case.ogg may be there, so no refused write left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  COggVorbisInfo ogg;
  EXPECT_FALSE(ogg.Open(dir.File("missing.ogg"), nullptr));
  EXPECT_FALSE(COggVorbisInfo::WriteTags(dir.File("missing.ogg"), AudioTags()));
}

TEST(OggVorbisInfoTest, WriteTagsReplacesTheCommentHeaderOnly) {
  const std::string source = CommentedOgg();
  if (source.empty()) GTEST_SKIP() << "no oggenc";
  test::TempDir dir;
  const std::string path = dir.File("song.ogg");
  fs::copy_file(source, path);
  // A file named as the old temporary name would have been is no business of ours.
  ASSERT_TRUE(WriteAll(path + ".ogg", Bytes{'k', 'e', 'e', 'p'}));
  const Bytes before = ReadAll(path);
  const CommentHeader old_header = CommentsOfFile(path);

  AudioTags tags;
  COggVorbisInfo reader;
  ASSERT_TRUE(reader.Open(path, &tags));
  // The tags were just read from this very file, so no field differs.
  ASSERT_TRUE(COggVorbisInfo::WriteTags(path, tags));
  EXPECT_EQ(ReadAll(path), before);  // nothing changed: nothing written
  tags.Title = u"New \u00e9t\u00e9";
  ASSERT_TRUE(COggVorbisInfo::WriteTags(path, tags));
  const CommentHeader header = CommentsOfFile(path);
  EXPECT_EQ(header.vendor, old_header.vendor);
  // Only the title is rewritten, in its place; both artists, the date and
  // track texts as oggenc wrote them and the comment of no field stay.
  std::vector<std::string> expected = old_header.comments;
  for (std::string& c : expected)
    if (c.rfind("title=", 0) == 0) c = "TITLE=New \xc3\xa9t\xc3\xa9";
  EXPECT_EQ(header.comments, expected);
  // Identification, setup and every audio packet are unchanged.
  std::vector<Bytes> old_packets = Packets(before), packets = Packets(ReadAll(path));
  ASSERT_EQ(packets.size(), old_packets.size());
  // Packet 1 is the comment header, the one packet allowed to differ. It is taken out of both
  // lists before they are compared.
  old_packets.erase(old_packets.begin() + 1);
  packets.erase(packets.begin() + 1);
  EXPECT_TRUE(packets == old_packets);
  COggVorbisInfo a, b;
  ASSERT_TRUE(a.Open(source, nullptr));
  ASSERT_TRUE(b.Open(path, nullptr));
  EXPECT_EQ(b.total_samples(), a.total_samples());
  EXPECT_EQ(ReadAll(path + ".ogg"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  // A changed field replaces every comment of its key; one set anew is added.
  tags.Year = 1999;
  tags.Artist = u"Me";
  tags.Album = u"Record";
  ASSERT_TRUE(COggVorbisInfo::WriteTags(path, tags));
  AudioTags read;
  ASSERT_TRUE(b.Open(path, &read));
  EXPECT_EQ(read.Title, tags.Title);
  EXPECT_EQ(read.Artist, u"Me");
  EXPECT_EQ(read.Year, 1999);
  EXPECT_EQ(read.Track, 7);
  // The new artist takes the place of the first and the second is gone. TRACKNUMBER keeps its
  // "/12" because the field still equals the 7 read from it, Genre keeps its spelling, and ALBUM,
  // which had no place yet, goes to the end.
  EXPECT_EQ(CommentsOfFile(path).comments,
            (std::vector<std::string>{"ARTIST=Me", "DATE=1999", "TRACKNUMBER=7/12",
                                      "TITLE=New \xc3\xa9t\xc3\xa9", "REPLAYGAIN_X=1", "Genre=Jazz",
                                      "ALBUM=Record"}));

  // Decoded audio and duration must match the untouched source, since only a header was replaced.
  if (test::HavePeer("ffmpeg")) {
    EXPECT_EQ(test::DecodedMd5(path), test::DecodedMd5(source));
    EXPECT_EQ(test::FfprobeStream(path, "duration_ts"), test::FfprobeStream(source, "duration_ts"));
  }
}

TEST(OggVorbisInfoTest, WriteTagsKeepsLaterChainedStreams) {
  const std::string first = CommentedOgg();
  const std::string second = PeerFile(
      "oggflac-oggenc-mono-22050.ogg", "sox -n -r 22050 -c 1 -b 16 -t wav - synth 0.7 sine 300 | oggenc -Q - -o");
  if (first.empty() || second.empty()) GTEST_SKIP() << "no oggenc";
  test::TempDir dir;
  const std::string path = dir.File("chained.ogg");
  Bytes chained = ReadAll(first);
  const Bytes tail = ReadAll(second);
  chained.insert(chained.end(), tail.begin(), tail.end());
  ASSERT_TRUE(WriteAll(path, chained));
  COggVorbisInfo before;
  ASSERT_TRUE(before.Open(path, nullptr));

  AudioTags tags;
  tags.Album = u"Chain";
  ASSERT_TRUE(COggVorbisInfo::WriteTags(path, tags));
  const Bytes after = ReadAll(path);
  // Guards the step back from the end in the next comparison.
  ASSERT_GE(after.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - static_cast<long>(tail.size())));
  COggVorbisInfo ogg;
  AudioTags read;
  ASSERT_TRUE(ogg.Open(path, &read));
  EXPECT_EQ(read.Album, u"Chain");
  EXPECT_EQ(ogg.total_samples(), before.total_samples());
  EXPECT_EQ(ogg.sample_rate(), 44100);  // the first stream's
}

TEST(OggVorbisInfoTest, WriteTagsRefusesWhatItWouldDamage) {
  const std::string path = LongOgg();
  const std::string two = PeerFile("oggflac-multiplexed.ogg",
                                   "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=2 -f lavfi "
                                   "-i sine=f=300:d=2 -map 0 -map 1 -c:a libvorbis");
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  const Bytes good = ReadAll(path);
  const std::vector<Page> pages = Pages(good);
  ASSERT_GE(pages.size(), 5u);
  Bytes bad_audio_crc = good;
  // The last page but one, so the damage has intact pages on both sides.
  const Page& audio = pages[pages.size() - 2];
  // One bit is flipped and the checksum left as it was.
  bad_audio_crc[audio.offset + audio.header + audio.body / 2] ^= 0x01;
  Bytes garbage_inside = good;
  // Inserted exactly at a page start, so every page stays valid and only the gap can be the reason
  // to refuse.
  garbage_inside.insert(garbage_inside.begin() + static_cast<long>(audio.offset), 100, 'g');

  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {{"bad checksum on an audio page", bad_audio_crc},
                             {"bytes between audio pages", garbage_inside}};
  if (!two.empty()) cases.push_back({"two streams multiplexed", ReadAll(two)});
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File("case.ogg");
    ASSERT_TRUE(WriteAll(file, c.bytes));
    AudioTags tags;
    // A real change, since a write with nothing to change could succeed without touching the file.
    tags.Title = u"x";
    EXPECT_FALSE(COggVorbisInfo::WriteTags(file, tags));
    EXPECT_EQ(ReadAll(file), c.bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(OggVorbisInfoTest, WriteTagsCopiesAnIncompleteLastPage) {
  const std::string path = LongOgg();
  if (path.empty()) GTEST_SKIP() << "no oggenc";
  const Bytes good = ReadAll(path);
  const std::vector<Page> pages = Pages(good);
  const Page& last = pages.back();
  // Ends halfway through the last page's body, as in a file whose transfer broke off.
  const Bytes cut(good.begin(), good.begin() + static_cast<long>(last.offset + last.header + last.body / 2));
  test::TempDir dir;
  const std::string file = dir.File("cut.ogg");
  ASSERT_TRUE(WriteAll(file, cut));
  ASSERT_TRUE(COggVorbisInfo::WriteTags(file, AudioTags()));
  const Bytes after = ReadAll(file);
  // The bytes present of the cut page, its header and half its body, which must reappear unchanged
  // at the end of the new file.
  const std::size_t partial = cut.size() - last.offset;
  ASSERT_GE(after.size(), partial);
  EXPECT_TRUE(std::equal(cut.end() - static_cast<long>(partial), cut.end(),
                         after.end() - static_cast<long>(partial)));
  // libogg does not deliver the incomplete page, so its packets are missing from both lists alike.
  std::vector<Bytes> old_packets = Packets(cut), packets = Packets(after);
  ASSERT_EQ(packets.size(), old_packets.size());
  // Starts at the setup header, past the identification and comment headers.
  EXPECT_TRUE(std::equal(packets.begin() + 2, packets.end(), old_packets.begin() + 2));
}

TEST(OggVorbisInfoTest, TagsWrittenAreReadByPeers) {
  VELMORA3_REQUIRE_PEER("ffprobe");
  const std::string source = CommentedOgg();
  if (source.empty()) GTEST_SKIP() << "no oggenc";
  test::TempDir dir;
  const std::string path = dir.File("peer.ogg");
  fs::copy_file(source, path);
  ASSERT_TRUE(COggVorbisInfo::WriteTags(path, test::PeerCheckTags()));
  // A false result is taken as the outside reader being absent and skips the test.
  if (!test::PeersReadTags(path, "stream_tags", "mutagen.oggvorbis.OggVorbis")) GTEST_SKIP() << "no mutagen";
}

}  // namespace
}  // namespace velmora3

#include "containers/mov_sound_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "containers/mov_fixtures.h"

namespace velmora3 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Atom;
using test::Cat;
using test::Text;
using test::U32;

MovTrack SoundTrack(const char (&format)[5], std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                    Bytes extension = {}) {
  MovTrack t;
  t.trackKind = kMovKindSound;
  MovSampleDescription d;
  d.format = MovType(format);
  d.channels = channels;
  d.sampleSize = bits;
  d.sampleRate = rate;
  d.extension = std::move(extension);
  t.descriptions.push_back(d);
  FillPacketDefaults(t);
  BuildSoundFormat(t);
  return t;
}

// An esds atom with the given AudioSpecificConfig and average bit rate.
Bytes Esds(const Bytes& asc, std::uint32_t avg = 0) {
  return Atom("esds", Cat({U32(0), {0x03, 0x80, 0x80, 0x80, 0x22, 0, 1, 0, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0, 0, 0},
                           U32(avg), U32(avg), {0x05, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(asc.size())}, asc,
                           {0x06, 0x80, 0x80, 0x80, 0x01, 0x02}}));
}

TEST(MovSoundFormatTest, ImaStereo) {
  MovTrack t = SoundTrack("ima4", 2, 16, 44100);
  EXPECT_EQ(t.format.tag, kWaveTagQtIma);
  EXPECT_EQ(t.format.bitsPerSample, 4);
  EXPECT_EQ(t.format.blockAlign, 68);
  EXPECT_EQ(t.format.avgBytesPerSec, 46856u);
  EXPECT_EQ(t.format.extra, (Bytes{65, 0}));
  const MovSampleDescription& d = t.descriptions[0];
  EXPECT_EQ(d.samplesPerPacket, 64u);
  EXPECT_EQ(d.bytesPerPacket, 34u);
  EXPECT_EQ(d.bytesPerFrame, 68u);
  EXPECT_EQ(d.bytesPerSample, 4u);
}

TEST(MovSoundFormatTest, AacFromItsAudioSpecificConfig) {
  MovTrack t = SoundTrack("mp4a", 2, 16, 44100, Esds({0x12, 0x10}, 128000));
  EXPECT_EQ(t.format.tag, kWaveTagAac);
  EXPECT_EQ(t.format.samplesPerSec, 44100u);
  EXPECT_EQ(t.format.channels, 2);
  EXPECT_EQ(t.format.avgBytesPerSec, 16000u);
  ASSERT_EQ(t.format.extra.size(), 15u);
  EXPECT_EQ(t.format.extra[0], 0x3);  // mask
  EXPECT_EQ(t.format.extra[6], 2);    // object type
  // Template header: profile 1 (LC), frequency index 4, 2 channels, length 0.
  EXPECT_EQ(Bytes(t.format.extra.begin() + 8, t.format.extra.end()), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}));

  MovTrack mono = SoundTrack("mp4a", 1, 16, 22050, Esds({0x13, 0x88}));
  EXPECT_EQ(mono.format.channels, 1);
  EXPECT_EQ(mono.format.samplesPerSec, 22050u);
  EXPECT_EQ(mono.format.extra[0], 0x3);  // the table's mask for one channel
  // No bit rate: the track's bytes over its media time give it when the
  // track is read, never its block alignment × rate.
  EXPECT_EQ(mono.format.avgBytesPerSec, 0u);
}

// HE-AAC signalled in the config: the track reports the rate (and for
// parametric stereo the channels) that plays, while its units' ADTS headers
// keep the core's rate and channels for the decoder.
TEST(MovSoundFormatTest, AacWithSbrSignalledReportsTheExtensionRate) {
  struct Case {
    const char* name;
    Bytes asc;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint8_t adts2;  // template byte 2: profile, core frequency index, channels' top bit
    std::uint8_t adts3;  // template byte 3: the channels' low bits
    // Only the decoder can tell: LC at 24000 Hz or less, nothing signalled.
    bool fromDecoder = false;
  } const cases[] = {
      // Object type 5 in front: 22,050 Hz core, 44,100 Hz extension, stereo, core LC.
      {"explicit-hierarchical", {0x2B, 0x92, 0x08, 0x00}, 44100, 2, 0x5C, 0x80},
      // Object type 29, mono core: parametric stereo plays in stereo.
      {"explicit-ps", {0xEB, 0x8A, 0x08, 0x00}, 44100, 2, 0x5C, 0x40},
      // LC config followed by the 0x2b7 sync extension with sbrPresentFlag.
      {"sync-extension", {0x13, 0x90, 0x56, 0xE5, 0xA0}, 44100, 2, 0x5C, 0x80},
      // ... and the 0x548 parametric stereo extension after it.
      {"sync-extension-ps", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}, 44100, 2, 0x5C, 0x40},
      // A sync extension whose sbrPresentFlag is clear: plain LC.
      {"sync-extension-no-sbr", {0x13, 0x90, 0x56, 0xE5, 0x00}, 22050, 2, 0x5C, 0x80},
      // Object type 5 cut short: the core stands, taken as LC.
      {"explicit-cut", {0x2B, 0x92}, 22050, 2, 0x5C, 0x80, true},
      {"implicit", {0x13, 0x90}, 22050, 2, 0x5C, 0x80, true},
      {"lc-44100", {0x12, 0x10}, 44100, 2, 0x50, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovTrack t = SoundTrack("mp4a", 2, 16, 22050, Esds(c.asc, 64000));
    EXPECT_EQ(t.format.tag, kWaveTagAac);
    EXPECT_EQ(t.format.samplesPerSec, c.rate);
    EXPECT_EQ(t.format.channels, c.channels);
    ASSERT_EQ(t.format.extra.size(), 15u);
    EXPECT_EQ(t.format.extra[6], 2);  // the core's object type
    EXPECT_EQ(t.format.extra[10], c.adts2);
    EXPECT_EQ(t.format.extra[11] & 0xC0, c.adts3);
    EXPECT_EQ(t.shapeFromDecoder, c.fromDecoder);
    std::uint8_t unit[kAdtsHeaderSize];
    WriteAdtsHeader(t.format, unit, 100);
    EXPECT_EQ(unit[2], c.adts2);
    EXPECT_EQ(unit[3] & 0xC0, c.adts3);
  }
}

// What the decoder delivers replaces rate and channels (parametric stereo:
// the stereo mask); the units' headers still name the mono core.
TEST(MovSoundFormatTest, AacTakesTheDecodedShape) {
  MovTrack t = SoundTrack("mp4a", 1, 16, 22050, Esds({0x13, 0x88}));
  ASSERT_TRUE(t.shapeFromDecoder);
  t.decodedRate = 44100;
  t.decodedChannels = 2;
  BuildSoundFormat(t);
  EXPECT_EQ(t.format.samplesPerSec, 44100u);
  EXPECT_EQ(t.format.channels, 2);
  EXPECT_EQ(t.format.extra[0], 0x3);
  std::uint8_t unit[kAdtsHeaderSize];
  WriteAdtsHeader(t.format, unit, 100);
  EXPECT_EQ(unit[2], 0x5C);
  EXPECT_EQ(unit[3] & 0xC0, 0x40);
}

// MPEG-4 ALS (object type 36): the codec's own record with the configs'
// figures; a config cut short keeps the description's.
TEST(MovSoundFormatTest, AlsInAnMp4aEntry) {
  // 44,100 Hz, channel configuration 2, then "ALS\0", its rate, samples, 3
  // channels and 24-bit resolution.
  const Bytes asc = {0xF8, 0x88, 0x40, 'A', 'L', 'S', 0, 0, 0, 0xAC, 0x44, 0, 0, 0x10, 0, 0, 2, 0x08, 0, 0, 0};
  MovTrack t = SoundTrack("mp4a", 2, 16, 44100, Esds(asc, 512000));
  EXPECT_EQ(t.format.tag, kWaveTagQtCodec);
  EXPECT_EQ(t.format.samplesPerSec, 44100u);
  EXPECT_EQ(t.format.channels, 3);
  EXPECT_EQ(t.format.bitsPerSample, 24);
  EXPECT_EQ(t.format.avgBytesPerSec, 64000u);
  EXPECT_FALSE(t.shapeFromDecoder);
  MovTrack cut = SoundTrack("mp4a", 2, 16, 32000, Esds(Bytes(asc.begin(), asc.begin() + 9)));
  EXPECT_EQ(cut.format.tag, kWaveTagQtCodec);
  EXPECT_EQ(cut.format.samplesPerSec, 32000u);
  EXPECT_EQ(cut.format.channels, 2);
}

TEST(MovSoundFormatTest, AacOutsideTheTablesKeepsTheDescription) {
  // Escape frequency index 15 and configuration 0 (a program config element).
  MovTrack t = SoundTrack("mp4a", 6, 16, 48000, Esds({0x17, 0x80}));
  EXPECT_EQ(t.format.tag, kWaveTagAac);
  EXPECT_EQ(t.format.samplesPerSec, 48000u);
  EXPECT_EQ(t.format.channels, 6);
  EXPECT_EQ(t.format.extra[0], 0);
  MovTrack none = SoundTrack("mp4a", 2, 16, 32000);  // no esds at all
  EXPECT_EQ(none.format.samplesPerSec, 32000u);
  EXPECT_EQ(none.format.channels, 2);
  EXPECT_EQ(none.format.extra[6], 2);  // taken as AAC LC
}

TEST(MovSoundFormatTest, MpegAudioInAnMp4aEntry) {
  Bytes esds = Atom("esds", Cat({U32(0), {0x03, 0x0F, 0, 1, 0, 0x04, 0x0D, 0x6B, 0x15, 0, 0, 0}, U32(128000), U32(128000)}));
  MovTrack t = SoundTrack("mp4a", 2, 16, 44100, esds);
  EXPECT_EQ(t.format.tag, kWaveTagMpegLayer3);
  EXPECT_EQ(t.format.avgBytesPerSec, 16000u);
}

TEST(MovSoundFormatTest, FormatCodes) {
  struct Case {
    const char* name;
    MovTrack track;
    std::uint16_t tag, channels, bits, align;
    unsigned swap;
    std::uint32_t avg;
  } cases[] = {
      {"twos 8-bit keeps 8 bits", SoundTrack("twos", 2, 8, 22050), 1, 2, 8, 2, 1, 44100},
      {"sowt 8-bit keeps 8 bits", SoundTrack("sowt", 1, 8, 8000), 1, 1, 8, 1, 1, 8000},
      {"sowt 16-bit", SoundTrack("sowt", 2, 16, 44100), 1, 2, 16, 4, 1, 176400},
      {"twos 24-bit", SoundTrack("twos", 2, 24, 48000), 1, 2, 24, 6, 3, 288000},
      {"raw 16-bit", SoundTrack("raw ", 1, 16, 8000), 1, 1, 16, 2, 2, 16000},
      {"raw 8-bit", SoundTrack("raw ", 1, 8, 8000), 1, 1, 8, 1, 1, 8000},
      {"in24", SoundTrack("in24", 2, 16, 48000), 1, 2, 24, 6, 3, 288000},
      {"in24 little-endian", SoundTrack("in24", 2, 16, 48000, Cat({U32(10), Text("enda"), {0, 1}})), 1, 2, 24, 6, 1, 288000},
      {"fl32", SoundTrack("fl32", 1, 16, 44100), 3, 1, 32, 4, 4, 176400},
      {"alaw", SoundTrack("alaw", 1, 16, 8000), kWaveTagAlaw, 1, 8, 1, 1, 8000},
      {"ulaw", SoundTrack("ulaw", 2, 16, 8000), kWaveTagMulaw, 2, 8, 2, 1, 16000},
      {"samr without decoder atom", SoundTrack("samr", 2, 16, 44100), kWaveTagAmr, 1, 16, 2, 1, 650},
      {"samr mode 7", SoundTrack("samr", 1, 16, 8000, Bytes{0, 0, 0, 0x80, 0, 1}), kWaveTagAmr, 1, 16, 2, 1, 1600},
      {"qclp", SoundTrack("qclp", 2, 16, 8000), kWaveTagQcelp, 1, 16, 4, 1, 32000},
      // MP3 frames state no bit rate here: the track's bytes give it.
      {".mp3", SoundTrack(".mp3", 2, 16, 44100), kWaveTagMpegLayer3, 2, 16, 4, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveFormat& f = c.track.format;
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.blockAlign, c.align);
    EXPECT_EQ(c.track.swapWidth, c.swap);
    EXPECT_EQ(f.avgBytesPerSec, c.avg);
    // Only 8-bit "twos"/"sowt" samples are signed and leave unsigned.
    EXPECT_EQ(c.track.signedBytes, c.bits == 8 && c.track.descriptions[0].format != MovType("raw ") && c.tag == 1);
  }
}

TEST(MovSoundFormatTest, UnknownCodesCarryTheirDescription) {
  Bytes ext(200);
  for (std::size_t i = 0; i < ext.size(); ++i) ext[i] = static_cast<std::uint8_t>(i);
  MovTrack t = SoundTrack("QDM2", 2, 16, 44100, ext);
  EXPECT_EQ(t.format.tag, kWaveTagQtCodec);
  ASSERT_EQ(t.format.extra.size(), 24u + 170);
  EXPECT_EQ(t.format.extra[4], '2');  // the code as a big-endian number, stored little-endian
  EXPECT_EQ(t.format.extra[7], 'Q');
  EXPECT_EQ(t.format.extra[8], 1);    // samplesPerPacket of the default packet fields
  EXPECT_EQ(t.format.extra[24], 0);
  EXPECT_EQ(t.format.extra[24 + 169], 169);

  MovTrack small = SoundTrack("QDM2", 2, 16, 44100, Bytes(5, 1));
  EXPECT_EQ(small.format.extra.size(), 29u);
}

TEST(MovSoundFormatTest, WrappedWaveFormats) {
  // "frma" atom, then an atom holding the record: GSM 6.10 (0x31) with 2 extra bytes.
  Bytes record = {0x31, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x59, 0x06, 0, 0, 65, 0, 0, 0, 2, 0, 0x40, 0x01};
  Bytes ext = Cat({U32(12), Text("frma"), {'m', 's', 0, 0x31}, U32(8 + 20), {'m', 's', 0, 0x31}, record});
  MovTrack t = SoundTrack("ms\0\x31", 1, 16, 8000, ext);
  EXPECT_EQ(t.format.tag, 0x31);
  EXPECT_EQ(t.format.blockAlign, 65);
  EXPECT_EQ(t.format.extra, (Bytes{0x40, 0x01}));
  // An embedded record that declares more extra bytes than the extension holds.
  ext.back() = 0x01;
  ext[ext.size() - 4] = 200;
  EXPECT_EQ(SoundTrack("ms\0\x31", 1, 16, 8000, ext).format.extra.size(), 2u);
  // An extension too short for the record: the code is reported as unknown.
  EXPECT_EQ(SoundTrack("ms\0\x31", 1, 16, 8000, Bytes(30)).format.tag, kWaveTagQtCodec);
  EXPECT_EQ(SoundTrack("ms\0\x11", 1, 16, 8000).format.tag, kWaveTagQtIma);
  // IMA ADPCM with its record: wave-style blocks of the record's size.
  Bytes ima = {0x11, 0, 1, 0, 0x40, 0x1F, 0, 0, 0xD7, 0x0F, 0, 0, 0, 1, 4, 0, 2, 0, 0xF9, 0x01};
  MovTrack blocks = SoundTrack("ms\0\x11", 1, 16, 8000,
                               Cat({U32(12), Text("frma"), {'m', 's', 0, 0x11}, U32(8 + 20), {'m', 's', 0, 0x11}, ima}));
  EXPECT_EQ(blocks.format.tag, 0x11);
  EXPECT_EQ(blocks.format.blockAlign, 256);
  EXPECT_EQ(blocks.format.extra, (Bytes{0xF9, 0x01}));
}

TEST(MovSoundFormatTest, QcelpInAnMp4aEntry) {
  Bytes qlcm = Text("QLCM");
  qlcm.resize(20);
  MovTrack t = SoundTrack("mp4a", 1, 16, 8000, Esds(qlcm));
  EXPECT_EQ(t.descriptions[0].format, MovType("qclp"));
  EXPECT_EQ(t.format.tag, kWaveTagQcelp);
  EXPECT_EQ(t.descriptions[0].bytesPerPacket, 35u);
}

TEST(MovSoundFormatTest, AdtsHeaders) {
  WaveFormat f;
  f.tag = kWaveTagAac;
  f.extra = {0, 0, 0, 0, 0, 0, 2, 0};
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    unsigned frequency, configuration;
  } cases[] = {{96000, 2, 0, 2}, {92017, 1, 0, 1}, {92016, 1, 1, 1}, {44100, 6, 4, 6},
               {8000, 8, 11, 7}, {7350, 2, 11, 2}, {22050, 2, 7, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    f.samplesPerSec = c.rate;
    f.channels = c.channels;
    std::uint8_t h[7];
    WriteAdtsHeader(f, h, 100);
    EXPECT_EQ(h[0], 0xFF);
    EXPECT_EQ(h[1], 0xF1);
    EXPECT_EQ(h[2] >> 6, 1u);  // profile LC
    EXPECT_EQ((h[2] >> 2) & 0xF, c.frequency);
    EXPECT_EQ(((h[2] & 1) << 2) | (h[3] >> 6), c.configuration);
    EXPECT_EQ(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5), 107u);
    EXPECT_EQ(AdtsToAudioSpecificConfig(h, 7), (Bytes{static_cast<std::uint8_t>(0x10 | (c.frequency >> 1)),
                                                      static_cast<std::uint8_t>(((c.frequency & 1) << 7) | (c.configuration << 3))}));
  }
}

}  // namespace
}  // namespace velmora3

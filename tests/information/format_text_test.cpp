/*
 * Pins down, character by character, the text that BuildFormatText makes from an audio record. The
 * text is a row of parts in a fixed order: codec name, sample rate, channels, bit rate, sample
 * size. An unknown tag or a zero value drops its part, while the channel part is printed even for
 * zero channels. Tests build records through Rec, leave at zero the fields they do not study, and
 * compare the result as narrowed by Text.
 */
#include "information/format_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora3 {
namespace {

// Each UTF-16 unit is cut to one char, which loses nothing only for ASCII, so the expected texts
// must stay ASCII.
std::string Text(const AudioInfoRecord& r, bool withDts = true) {
  std::u16string t = BuildFormatText(r, withDts);
  return std::string(t.begin(), t.end());
}

// A record with only the fields the format text reads.
AudioInfoRecord Rec(std::int32_t tag, std::int32_t rate, std::int32_t channels,
                    std::uint32_t mask = 0, double kbps = 0, std::int32_t bits = 0,
                    double maxKbps = 0, double avgKbps = 0) {
  // The zero defaults switch off the bit rate and sample size parts, so a call with tag, rate and
  // channels alone gives just name, rate and channel text.
  AudioInfoRecord r;
  r.FormatTag = tag;
  r.SampleRate = rate;
  r.Channels = channels;
  r.ChannelsMask = mask;
  r.Bitrate = kbps;
  r.SampleSize = bits;
  r.MaxBitrate = maxKbps;
  r.AverageBitrate = avgKbps;
  return r;
}

TEST(FormatText, NamesByTag) {
  struct Case {
    std::int32_t tag;
    // Holds the separator too: some names end in a colon and a space, others in a space alone, and
    // an unknown tag gives an empty string.
    const char* name;
  } const cases[] = {
      {1, "PCM: "},
      {2, "Microsoft ADPCM 4:1 "},
      {3, ""},
      {6, "CCITT A-law 2:1 "},
      {7, "CCITT u-law 2:1 "},
      {8, "DTS: "},
      {0x11, "IMA ADPCM 4:1 (MS) "},
      {0x14, "CCITT G.723 ADPCM: "},
      {0x17, "Dialogic ADPCM: "},
      {0x31, "MS GSM 6.10 "},
      {0x40, "CCITT G.721 ADPCM: "},
      {0x42, "Microsoft G.723.1 ADPCM: "},
      {0x50, "MPEG layer-1,2: "},
      {0x64, "CCITT G.726 ADPCM: "},
      {0x92, "AC3: "},
      {0x136, "AMR ACELP: "},
      {0x150, "QCELP PureVoice: "},
      {0x777, "CCITT G.729 ADPCM: "},
      {0x888, "MP Plus: "},
      {0xBC9, "IMA ADPCM 4:1 (QT) "},
      {0xFA1, "QT: "},
      {0x5555, "FLAC: "},
      {0x674F, "Ogg Vorbis: "},
      {0xA106, "MPEG2/4 Audio: "},
      {0xFFFE, "PCM: "},
      {0x1234, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Of the two spaces before Mono, one ends the rate part and one begins the channel part.
    EXPECT_EQ(Text(Rec(c.tag, 8000, 1)), std::string(c.name) + "8000 Hz,  Mono, ");
  }
}

// 31999 and 32000 guard both sides of the switch between the two names; a rate of 0 falls on the
// lower side.
TEST(FormatText, Layer3NameFollowsTheRate) {
  struct Case {
    std::int32_t rate;
    const char* name;
  } const cases[] = {
      {8000, "MPEG 2.0 layer-3: "},  {24000, "MPEG 2.0 layer-3: "}, {31999, "MPEG 2.0 layer-3: "},
      {32000, "MPEG 2.5 layer-3: "}, {44100, "MPEG 2.5 layer-3: "}, {0, "MPEG 2.0 layer-3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // With position 0, rfind can match only at the start, so this is a prefix test. The rest of
    // the text varies, since rate 0 prints no Hz part.
    EXPECT_EQ(Text(Rec(0x55, c.rate, 0)).rfind(c.name, 0), 0u) << Text(Rec(0x55, c.rate, 0));
  }
}

TEST(FormatText, DtsIsNamedOnlyForTheFileObject) {
  AudioInfoRecord r = Rec(8, 48000, 2, 0, 1536);
  EXPECT_EQ(Text(r, true), "DTS: 48000 Hz,  Stereo, 1536.00 kbps; ");
  EXPECT_EQ(Text(r, false), "48000 Hz,  Stereo, 1536.00 kbps; ");
}

TEST(FormatText, ChannelText) {
  struct Case {
    std::int32_t channels;
    // Speaker names print in a fixed order, not in bit order: 0x7 sets front left, front right and
    // front center from the lowest bit up, yet prints FL FC FR.
    std::uint32_t mask;
    const char* text;
  } const cases[] = {
      {1, 0, " Mono, "},
      {1, 0x3F, " Mono, "},
      {2, 0, " Stereo, "},
      {2, 0x3F, " Stereo, "},  // the count decides before the mask
      {3, 0x00B, " Surr. 2.1, "},
      {4, 0x00F, " Surr. 3.1, "},
      {5, 0x03B, " Surr. 4.1, "},
      {6, 0x03F, " Surr. 5.1, "},
      {8, 0x63F, " Surr. 7.1, "},
      {4, 0x033, " Quadrophonic 4, "},
      {5, 0x037, " Surr. 5.0, "},
      {6, 0x633, " Quadrophonic 6, "},
      {7, 0x03F, " Surr. 5.1, "},  // the mask alone names a layout
      {0, 0, " Channels 0 ( ), "},
      {3, 0x7, " Channels 3 ( FL FC FR ), "},
      {-3, 0, " Channels -3 ( ), "},
      {6, 0x60F, " Channels 6 ( FL FC FR LFE SL SR ), "},
      {18, 0x3FFFF,
       " Channels 18 ( FL FC FR LFE BL BC BR SL SR FLC FRC TC TFL TFC TFR TBL TBC TBR ), "},
      {3, 0xFFFC0000u, " Channels 3 ( ), "},  // bits above top back right have no name
      {4, 0x40000u | 0x100 | 0x80 | 0x40, " Channels 4 ( BC FLC FRC ), "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Tag 0 and rate 0 print nothing, so the channel part stands alone. The number shown is the
    // record's count, not the number of mask bits.
    EXPECT_EQ(Text(Rec(0, 0, c.channels, c.mask)), c.text);
  }
}

TEST(FormatText, BitrateText) {
  struct Case {
    // A maximum above kbps makes a range; an average prints only when it is above zero and differs
    // from kbps. With 32, 320 and 192.35 both apply. The value is tested for zero before rounding,
    // so 0.004 still prints, as 0.00.
    double kbps, maxKbps, avgKbps;
    const char* text;
  } const cases[] = {
      {0, 320, 192, ""},  // no bit rate: nothing, not even the average
      {1411.2, 0, 0, "1411.20 kbps; "},
      {128, 128, 0, "128.00 kbps; "},   // equal maximum: one figure
      {128, 96, 0, "128.00 kbps; "},    // lower maximum: one figure
      {32, 320, 0, "32.00-320.00 kbps; "},
      {32, 320, 192.35, "32.00-320.00 kbps;  Average 192.35 kbps; "},
      {128, 0, 128, "128.00 kbps; "},   // average equal to the rate: no average part
      {128, 0, -5, "128.00 kbps; "},    // a negative average is not shown
      {64, 0, 80, "64.00 kbps;  Average 80.00 kbps; "},
      {0.004, 0, 0, "0.00 kbps; "},
      {-8, 0, 0, "-8.00-0.00 kbps; "},  // below a zero maximum counts as a range
      {1e20, 0, 0, "100000000000000000000.00 kbps; "},  // wider than any fixed buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(Rec(0, 0, 1, 0, c.kbps, 0, c.maxKbps, c.avgKbps)),
              std::string(" Mono, ") + c.text);
  }
}

TEST(FormatText, SampleSizeOnlyForPcm) {
  struct Case {
    std::int32_t tag, bits;
    const char* tail;
  } const cases[] = {
      {1, 16, "16 bits, "}, {0xFFFE, 24, "24 bits, "}, {1, 0, ""},
      {1, -8, "-8 bits, "}, {3, 32, ""},               {0x11, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string t = Text(Rec(c.tag, 0, 1, 0, 0, c.bits));
    // The text " Mono, " is seven characters long, so adding 7 to its position leaves just the
    // sample size part.
    EXPECT_EQ(t.substr(t.find(" Mono, ") + 7), c.tail);
  }
}

TEST(FormatText, WholeTexts) {
  struct Case {
    AudioInfoRecord rec;
    const char* text;
  } const cases[] = {
      {Rec(1, 44100, 2, 0, 1411.2, 16), "PCM: 44100 Hz,  Stereo, 1411.20 kbps; 16 bits, "},
      {Rec(0x55, 44100, 2, 0, 32, 0, 320, 192.35),
       "MPEG 2.5 layer-3: 44100 Hz,  Stereo, 32.00-320.00 kbps;  Average 192.35 kbps; "},
      {Rec(0x92, 48000, 6, 0x3F, 448), "AC3: 48000 Hz,  Surr. 5.1, 448.00 kbps; "},
      {Rec(0xFFFE, 96000, 6, 0x60F, 13824, 24),
       "PCM: 96000 Hz,  Channels 6 ( FL FC FR LFE SL SR ), 13824.00 kbps; 24 bits, "},
      {AudioInfoRecord{}, " Channels 0 ( ), "},
      // The rate prints as unsigned.
      {Rec(0, -1, 1), "4294967295 Hz,  Mono, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.rec), c.text);
  }
}

}  // namespace
}  // namespace velmora3

/*
 * Checks how a file name is turned into a kind number, and how a channel mask is brought into line
 * with a channel count. The name tests cover upper and lower case, dots in directory names,
 * missing and overlong extensions, and the agreement of two choosers that number kinds separately.
 */
#include "fileobject/file_kind.h"

#include <gtest/gtest.h>

#include "information/info_file_kind.h"

namespace velmora3 {
namespace {

TEST(FileKind, ExtensionTable) {
  struct Case {
    const char* name;
    bool wma;
    int kind;
  } cases[] = {
      {"a.wav", false, 1},          {"A.WAV", false, 1},         {"x/y.tlt", false, 1},
      {"a.tar.mp3", false, 2},      {"a.mpeg", false, 3},        {"a.mp1", false, 3},
      {"a.ogg", false, 4},          {"a.vox", false, 5},         {"a.g721", false, 6},
      {"a.g723", false, 7},         {"a.g726", false, 8},        {"a.g7231", false, 9},
      {"a.g729", false, 10},        {"a.spx", false, 11},        {"a.mp+", false, 12},
      {"a.ac3", false, 14},         {"a.dts", false, 15},        {"a.avi", false, 21},
      {"a.gsm", false, 22},         {"a.adpcm", false, 22},      {"a.xyz", false, 22},
      {"a.aifc", false, 23},        {"a.au", false, 24},         {"a.mov", false, 25},
      {"a.3gp", false, 26},         {"a.3g2", false, 27},        {"a.m4v", false, 28},
      {"a.m4a", false, 29},         {"a.aac", false, 31},        {"a.awb", false, 32},
      {"a.wma", false, 22},         {"a.wma", true, 33},         {"a.WMV", true, 33},
      {"a.qcp", false, 34},         {"a.tmp", false, 35},        {"a.flac", false, 36},
      {"a.lpcm", false, 40},        {"a.aob", false, 41},        {"C:\\dir.x\\file", false, 22},
      {"/dir.wav/file", false, 22}, {"noext", false, 22},        {"", false, 22},
      {"trailing.", false, 22},     {".wav", false, 1},          {"a.asf", false, 22},
      {"a.asf", true, 33},
  };
  for (const Case& c : cases) {
    // With the flag set, .wma, .WMV and .asf give 33; without it, .wma and .asf fall to 22, the
    // kind that unknown extensions get too.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileKindFromName(c.name, c.wma), c.kind);
  }
}

TEST(FileKind, LongExtensionsAreCut) {
  std::string name = "a." + std::string(3000, 'x');
  // 3000 characters are cut to 1024, and what remains is still an unknown extension, so the kind
  // is 22.
  EXPECT_EQ(FileExtension(name).size(), 1024u);
  EXPECT_EQ(FileKindFromName(name, false), 22);
}

// Both kind choosers take the extension through the one splitter: the kinds
// that the two numberings share agree for every form of name.
TEST(FileKind, BothChoosersSplitNamesAlike) {
  struct Case {
    const char* name;
    int kind;
  } cases[] = {
      {"C:\\music\\song.MP3", 2}, {"dir/a.wav", 1},       {"C:\\dir.wav\\file", 22},
      {"/dir.mp3/file", 22},       {"a.tar.flac", 36},     {"noext", 22},
      {"trailing.", 22},           {"x\\y.aiff", 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileKindFromName(c.name, false), c.kind);
    EXPECT_EQ(InfoFileTypeFromName(c.name, false), c.kind);
  }
}

// A mask stands when its number of speaker bits equals the channel count: 0x5 has two bits and
// fits 2 channels. Otherwise the default for the count replaces it, so 0x7 with 2 channels becomes
// 0x3. Counts without a default, here 9, 0 and -1, keep the mask as given.
TEST(FileKind, ChannelMaskNormalisation) {
  struct Case {
    int channels;
    std::uint32_t mask, result;
  } cases[] = {
      {2, 0, 0x3},       {6, 0x3F, 0x3F}, {2, 0x5, 0x5},     {2, 0x7, 0x3},   {9, 0, 0},
      {1, 0, 0x1},       {3, 0, 0xB},     {4, 0, 0x33},      {5, 0, 0x37},    {7, 0, 0x637},
      {8, 0, 0x63F},     {0, 0x3, 0x3},   {-1, 0, 0},        {9, 0x7, 0x7},
      // Bits above the 18 named speakers do not count.
      {2, 0x40003, 0x40003}, {1, 0x40000, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + "/" + std::to_string(c.mask));
    EXPECT_EQ(NormalizeChannelMask(c.channels, c.mask), c.result);
  }
}

}  // namespace
}  // namespace velmora3

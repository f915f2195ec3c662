#include "information/format_text.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/wave_format_tag.h"

namespace velmora3 {
namespace {

struct FormatName {
  std::int32_t tag;
  const char* name;
  bool sizeText;  // the sample-size piece is shown for this tag
};

// Tags that only the format text names.
constexpr std::int32_t kTagG7231 = 0x42;      // Microsoft G.723.1
constexpr std::int32_t kTagQuickTime = 0xFA1;  // a QuickTime codec without a registered tag

// Names by wave format tag; DTS and MPEG layer 3 depend on the caller and the rate.
constexpr FormatName kFormatNames[] = {
    {kWaveTagPcm, "PCM: ", true},
    {kWaveTagMsAdpcm, "Microsoft ADPCM 4:1 ", false},
    {kWaveTagAlaw, "CCITT A-law 2:1 ", false},
    {kWaveTagMulaw, "CCITT u-law 2:1 ", false},
    {kWaveTagImaAdpcm, "IMA ADPCM 4:1 (MS) ", false},
    {kWaveTagG723, "CCITT G.723 ADPCM: ", false},
    {kWaveTagVox, "Dialogic ADPCM: ", false},
    {kWaveTagGsm610, "MS GSM 6.10 ", false},
    {kWaveTagG721, "CCITT G.721 ADPCM: ", false},
    {kTagG7231, "Microsoft G.723.1 ADPCM: ", false},
    {kWaveTagMpeg, "MPEG layer-1,2: ", false},
    {kWaveTagG726, "CCITT G.726 ADPCM: ", false},
    {kWaveTagAc3, "AC3: ", false},
    {kWaveTagAmr, "AMR ACELP: ", false},
    {kWaveTagQcelp, "QCELP PureVoice: ", false},
    {kWaveTagG729, "CCITT G.729 ADPCM: ", false},
    {kWaveTagMusepack, "MP Plus: ", false},
    {kWaveTagQtIma, "IMA ADPCM 4:1 (QT) ", false},
    {kTagQuickTime, "QT: ", false},
    {kWaveTagFlac, "FLAC: ", false},
    {kWaveTagOpus, "Opus: ", false},
    {kWaveTagWavPack, "WavPack: ", false},
    {kWaveTagOggVorbis, "Ogg Vorbis: ", false},
    {kWaveTagAac, "MPEG2/4 Audio: ", false},
    {kWaveTagExtensible, "PCM: ", true},
};

struct ChannelLayout {
  std::uint32_t mask;
  const char* text;
};

// Layouts with a name of their own, tested in this order after the counts 1 and 2.
constexpr ChannelLayout kNamedLayouts[] = {
    {0x00B, " Surr. 2.1, "},        {0x00F, " Surr. 3.1, "},      {0x03B, " Surr. 4.1, "},
    {0x03F, " Surr. 5.1, "},        {0x63F, " Surr. 7.1, "},      {0x033, " Quadrophonic 4, "},
    {0x037, " Surr. 5.0, "},        {0x633, " Quadrophonic 6, "},
};

// Speaker names in listing order (front row first, then back, side, top),
// which is not the order of the bits.
constexpr ChannelLayout kSpeakers[] = {
    {0x1, " FL"},      {0x4, " FC"},      {0x2, " FR"},      {0x8, " LFE"},     {0x10, " BL"},
    {0x100, " BC"},    {0x20, " BR"},     {0x200, " SL"},    {0x400, " SR"},    {kWaveTagG721, " FLC"},
    {0x80, " FRC"},    {0x800, " TC"},    {0x1000, " TFL"},  {0x2000, " TFC"},  {0x4000, " TFR"},
    {0x8000, " TBL"},  {0x10000, " TBC"}, {0x20000, " TBR"},
};

const char* NameOf(const AudioInfoRecord& r, bool withDtsName, bool* sizeText) {
  *sizeText = false;
  if (r.FormatTag == kWaveTagDts) return withDtsName ? "DTS: " : "";
  // Layer 3 is named by the rate alone; hosts match on these exact labels.
  if (r.FormatTag == kWaveTagMpegLayer3)
    return r.SampleRate < 32000 ? "MPEG 2.0 layer-3: " : "MPEG 2.5 layer-3: ";
  for (const FormatName& f : kFormatNames) {
    if (f.tag == r.FormatTag) {
      *sizeText = f.sizeText;
      return f.name;
    }
  }
  return "";
}

void AppendChannels(const AudioInfoRecord& r, std::string& out) {
  if (r.Channels == 1) {
    out += " Mono, ";
    return;
  }
  if (r.Channels == 2) {
    out += " Stereo, ";
    return;
  }
  for (const ChannelLayout& l : kNamedLayouts) {
    if (l.mask == r.ChannelsMask) {
      out += l.text;
      return;
    }
  }
  out += " Channels ";
  out += std::to_string(r.Channels);
  out += " (";
  for (const ChannelLayout& s : kSpeakers)
    if (r.ChannelsMask & s.mask) out += s.text;
  out += " ), ";
}

// Appends `value` in the form "%.2f", whatever its magnitude.
void AppendKbps(double value, std::string& out) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  std::string wide(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), "%.2f", value);
  wide.resize(static_cast<size_t>(n));
  out += wide;
}

void AppendBitrate(const AudioInfoRecord& r, std::string& out) {
  if (r.Bitrate == 0) return;
  AppendKbps(r.Bitrate, out);
  if (r.Bitrate < r.MaxBitrate) {
    out += '-';
    AppendKbps(r.MaxBitrate, out);
  }
  out += " kbps; ";
  if (r.AverageBitrate > 0 && r.AverageBitrate != r.Bitrate) {
    out += " Average ";
    AppendKbps(r.AverageBitrate, out);
    out += " kbps; ";
  }
}

}  // namespace

std::u16string BuildFormatText(const AudioInfoRecord& record, bool withDtsName) {
  bool sizeText = false;
  std::string text = NameOf(record, withDtsName, &sizeText);
  if (record.SampleRate != 0) {
    text += std::to_string(static_cast<std::uint32_t>(record.SampleRate));
    text += " Hz, ";
  }
  AppendChannels(record, text);
  AppendBitrate(record, text);
  if (sizeText && record.SampleSize != 0) {
    text += std::to_string(record.SampleSize);
    text += " bits, ";
  }
  // Every piece is ASCII, so each byte is one UTF-16 unit.
  return std::u16string(text.begin(), text.end());
}

}  // namespace velmora3

#include "formats.h"

#include <algorithm>
#include <cctype>

#include "host.h"

namespace velmora::cli {
namespace {

const std::vector<OutputFormat> kFormats = {
    {"pcm", ".wav", "PCM in a RIFF WAVE file", 0, 0},
    {"alaw", ".wav", "CCITT A-law", 0, 0},
    {"ulaw", ".wav", "CCITT u-law", 0, 0},
    {"gsm", ".wav", "GSM 6.10", 8000, 1},
    {"ms-adpcm", ".wav", "Microsoft ADPCM", 0, 0},
    {"ima-adpcm", ".wav", "IMA ADPCM (Microsoft)", 0, 0},
    {"ima-adpcm-qt", ".aifc", "IMA ADPCM (QuickTime)", 0, 0},
    {"g721", ".g721", "G.721 ADPCM", 8000, 1},
    {"g723", ".g723", "G.723 ADPCM", 8000, 1},
    {"g726", ".g726", "G.726 ADPCM", 8000, 1},
    {"g729", ".g729", "G.729", 8000, 1},
    {"vox", ".vox", "Dialogic ADPCM", 8000, 1},
    {"mp2", ".mp2", "MPEG layer 2", 0, 0},
    {"mp3", ".mp3", "MPEG layer 3", 0, 0},
    {"vorbis", ".ogg", "Ogg Vorbis", 0, 0},
    {"mpc", ".mpc", "Musepack", 0, 0},
    {"ac3", ".ac3", "AC-3", 0, 0},
    {"aac", ".aac", "AAC (ADTS)", 0, 0},
    {"amr", ".amr", "AMR", 8000, 1},
};

struct ExtensionDefault {
  const char* extension;
  const char* format;
};

constexpr ExtensionDefault kExtensionDefaults[] = {
    {".wav", "pcm"},  {".aif", "pcm"},    {".aiff", "pcm"},   {".aifc", "pcm"},
    {".raw", "pcm"},  {".pcm", "pcm"},    {".aob", "pcm"},    {".tmp", "pcm"},
    {".mp3", "mp3"},  {".mp2", "mp2"},    {".ogg", "vorbis"}, {".aac", "aac"},
    {".m4a", "aac"},  {".mov", "aac"},    {".mp4", "aac"},    {".3gp", "amr"},
    {".ac3", "ac3"},  {".amr", "amr"},    {".awb", "amr"},    {".mpc", "mpc"},
    {".vox", "vox"},  {".g721", "g721"},  {".g723", "g723"},  {".g726", "g726"},
    {".g729", "g729"}, {".gsm", "gsm"},
};

enum class Container { kOther, kAifc, kRaw };

Container ContainerOf(std::string_view path) {
  std::string ext = ExtensionOf(path);
  if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return Container::kAifc;
  if (ext == ".raw" || ext == ".pcm" || ext == ".gsm" || ext == ".dat" || ext == ".adpcm")
    return Container::kRaw;
  return Container::kOther;
}

long Or(long value, long fallback) { return value > 0 ? value : fallback; }

template <class I>
void Put(I* object, HRESULT (I::*put)(LONG), long value, const char* what) {
  Check((object->*put)(value), std::string("cannot set ") + what);
}

void SelectMp3(IAudioFile3* w, const FormatSettings& s) {
  if (!s.quality && !s.mode) {
    w->SetFormatMP3(s.rate, Or(s.bitrate, 128), s.channels);
    return;
  }
  auto f = Create<IAudioFormatMP3>(CLSID_AudioFormatMP3, IID_IAudioFormatMP3, "the MP3 settings");
  Put(f.get(), &IAudioFormatMP3::put_SampleRate, s.rate, "the MP3 rate");
  Put(f.get(), &IAudioFormatMP3::put_Channels, s.channels, "the MP3 channels");
  Put(f.get(), &IAudioFormatMP3::put_Bitrate, Or(s.bitrate, 128), "the MP3 bit rate");
  if (s.quality) {
    Put(f.get(), &IAudioFormatMP3::put_VbrCodingMethod, 4, "the MP3 VBR method");
    Put(f.get(), &IAudioFormatMP3::put_VbrQuality, static_cast<long>(*s.quality),
        "the MP3 quality");
  }
  if (s.mode) Put(f.get(), &IAudioFormatMP3::put_TypeStereo, *s.mode, "the MP3 stereo mode");
  w->SetFormatMP3Ex(f.get());
}

void SelectAac(IAudioFile3* w, const FormatSettings& s) {
  auto f = Create<IAudioFormatAAC>(CLSID_AudioFormatAAC, IID_IAudioFormatAAC, "the AAC settings");
  Put(f.get(), &IAudioFormatAAC::put_SampleRate, s.rate, "the AAC rate");
  Put(f.get(), &IAudioFormatAAC::put_Channels, s.channels, "the AAC channels");
  if (s.bitrate > 0) Put(f.get(), &IAudioFormatAAC::put_Bitrate, s.bitrate, "the AAC bit rate");
  if (s.quality)
    Put(f.get(), &IAudioFormatAAC::put_Quality, static_cast<long>(*s.quality), "the AAC quality");
  if (s.mode) Put(f.get(), &IAudioFormatAAC::put_Type, *s.mode, "the AAC object type");
  w->SetFormatAAC(f.get());
}

[[noreturn]] void NotInContainer(const OutputFormat& f, std::string_view path) {
  throw Failure(std::string("format ") + f.name + " cannot be written to " + std::string(path));
}

}  // namespace

const std::vector<OutputFormat>& OutputFormats() { return kFormats; }

const OutputFormat* FindFormat(std::string_view name) {
  for (const OutputFormat& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}

std::string ExtensionOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = leaf.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(leaf.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

const OutputFormat* FormatForPath(std::string_view path) {
  std::string ext = ExtensionOf(path);
  for (const ExtensionDefault& d : kExtensionDefaults)
    if (ext == d.extension) return FindFormat(d.format);
  return nullptr;
}

// The SetFormat... methods report no failure of their own (they always
// succeed); an unsuitable choice shows when CreateFile starts the conversion.
void SelectFormat(IAudioFile3* w, const OutputFormat& f, std::string_view path,
                  const FormatSettings& s) {
  const std::string_view name = f.name;
  const Container c = ContainerOf(path);
  const long rate = s.rate, ch = s.channels;
  if (name == "pcm") {
    if (c == Container::kAifc) w->SetFormatUncompressedAIFC(rate, ch, s.bits, 0, 1);
    else if (c == Container::kRaw) w->SetFormatUncompressedRAW(rate, ch, s.bits, 0, 1);
    else w->SetFormatPCM(rate, ch, s.bits, 0);
  } else if (name == "alaw" || name == "ulaw") {
    bool a = name == "alaw";
    if (c == Container::kAifc) w->SetFormatCompressedAIFC(a ? 0 : 1, rate, ch);
    else if (c == Container::kRaw) w->SetFormatCompressedRAW(a ? 1 : 2, rate, ch);
    else if (a) w->SetFormatALAW(rate, ch);
    else w->SetFormatULAW(rate, ch);
  } else if (name == "gsm") {
    if (c == Container::kAifc) w->SetFormatCompressedAIFC(2, rate, ch);
    else if (c == Container::kRaw) w->SetFormatCompressedRAW(3, rate, ch);
    else w->SetFormatGSM(rate);
  } else if (name == "ms-adpcm") {
    if (c == Container::kAifc) NotInContainer(f, path);
    if (c == Container::kRaw) w->SetFormatCompressedRAW(4, rate, ch);
    else w->SetFormatMSADPCM(rate, ch);
  } else if (name == "ima-adpcm" || name == "ima-adpcm-qt") {
    // Platform 2 is the Microsoft flavour, 1 the QuickTime one.
    bool qt = name == "ima-adpcm-qt";
    if (c == Container::kAifc) {
      if (!qt) NotInContainer(f, path);
      w->SetFormatCompressedAIFC(3, rate, ch);
    } else if (c == Container::kRaw) {
      w->SetFormatCompressedRAW(qt ? 6 : 5, rate, ch);
    } else {
      w->SetFormatIMAADPCM(rate, ch, qt ? 1 : 2);
    }
  } else if (name == "g721") {
    w->SetFormatG721(rate);
  } else if (name == "g723") {
    w->SetFormatG723(rate, s.bits >= 3 && s.bits <= 5 ? s.bits : 3);
  } else if (name == "g726") {
    w->SetFormatG726(rate, s.bits >= 2 && s.bits <= 5 ? s.bits : 4);
  } else if (name == "g729") {
    w->SetFormatG729(rate);
  } else if (name == "vox") {
    w->SetFormatVOX(rate);
  } else if (name == "mp2") {
    w->SetFormatMP2(rate, Or(s.bitrate, 128), ch);
  } else if (name == "mp3") {
    SelectMp3(w, s);
  } else if (name == "vorbis") {
    long q = s.quality ? static_cast<long>(*s.quality) : -1;
    w->SetFormatOggVorbis(rate, ch, s.quality ? 0 : Or(s.bitrate, 128), 0, 0, q);
  } else if (name == "mpc") {
    w->SetFormatMPC(rate, ch, static_cast<float>(s.quality.value_or(5.0)));
  } else if (name == "ac3") {
    w->SetFormatAC3(rate, Or(s.bitrate, 192), ch, 0);
  } else if (name == "aac") {
    SelectAac(w, s);
  } else if (name == "amr") {
    w->SetFormatAMR(rate, s.mode.value_or(8));
  }
}

}  // namespace velmora::cli

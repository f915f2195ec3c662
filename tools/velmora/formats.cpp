/*
 * Holds the tables of codecs, containers and encoder limits, and uses them to turn a typed name or
 * a path into a format, to refuse combinations an encoder or container does not take, and to
 * select the format on a writer. A caller finds a codec with FindFormat or FormatForPath, settles
 * its figures, may check them with CheckOutput, and then calls SelectFormat with the output's
 * path, whose extension decides between the AIFC, raw and general calls. The tables do not change
 * after start-up, so the pointers and references handed out stay valid and several conversion
 * threads can read them at once. RunFormats prints the same tables.
 */
#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "host.h"
#include "information.h"

namespace velmora::cli {
namespace {

// The last three columns are the codec's own rate, its own channel count and the most channels it
// takes. A 0 leaves the figure to the input: gsm defaults to 8000 Hz mono, while mp3 follows the
// input up to 2 channels. Each alias target and each first codec of a writable container below
// must be named here, because FindFormat dereferences what FindCodec returns for them.
const std::vector<OutputFormat> kFormats = {
    {"pcm", ".wav", "PCM", 0, 0, 32},
    {"alaw", ".wav", "CCITT A-law", 0, 0, 32},
    {"ulaw", ".wav", "CCITT u-law", 0, 0, 32},
    {"gsm", ".wav", "GSM 6.10", 8000, 1, 1},
    {"ms-adpcm", ".wav", "Microsoft ADPCM", 0, 0, 2},
    {"ima-adpcm", ".wav", "IMA ADPCM (Microsoft)", 0, 0, 2},
    {"ima-adpcm-qt", ".aifc", "IMA ADPCM (QuickTime)", 0, 0, 2},
    {"g721", ".g721", "G.721 ADPCM", 8000, 1, 1},
    {"g723", ".g723", "G.723 ADPCM", 8000, 1, 1},
    {"g726", ".g726", "G.726 ADPCM", 8000, 1, 1},
    {"g729", ".g729", "G.729", 8000, 1, 1},
    {"vox", ".vox", "Dialogic ADPCM", 8000, 1, 1},
    {"mp2", ".mp2", "MPEG layer 2", 0, 0, 2},
    {"mp3", ".mp3", "MPEG layer 3", 0, 0, 2},
    {"vorbis", ".ogg", "Vorbis", 0, 0, 8},
    {"ac3", ".ac3", "AC-3", 0, 0, 6},
    {"aac", ".aac", "AAC", 0, 0, 8},
    {"amr", ".amr", "AMR", 8000, 1, 1},
    {"wma", ".wma", "Windows Media Audio 2", 0, 0, 2},
    {"flac", ".flac", "FLAC", 0, 0, 8},
    {"opus", ".opus", "Opus", 0, 0, 8},
};

// Another spelling of a codec name. FindFormat tries the codec names first, so an alias equal to
// one of them would have no effect.
struct Alias {
  const char* name;
  const char* codec;
};
constexpr Alias kAliases[] = {
    {"a-law", "alaw"}, {"u-law", "ulaw"},   {"mulaw", "ulaw"},  {"mu-law", "ulaw"},
    {"lpcm", "pcm"},   {"adpcm", "ms-adpcm"}, {"ogg-vorbis", "vorbis"}, {"mpeg", "mp2"},
};

// The first codec of a writable container is the one its name and extension select.
const std::vector<Container> kContainers = {
    {"wav", ".wav .wave", "RIFF WAVE",
     "pcm alaw ulaw gsm ms-adpcm ima-adpcm g721 g723 g726 vox mp2 mp3",
     "pcm alaw ulaw gsm ms-adpcm ima-adpcm g721 g723 g726 g729 vox mp2 mp3 aac ac3 wma1 wma wma-pro "
     "wma-lossless"},
    {"aiff", ".aif .aiff .aifc", "AIFF / AIFF-C", "pcm alaw ulaw gsm ima-adpcm-qt",
     "pcm alaw ulaw gsm ima-adpcm-qt"},
    {"au", ".au", "Sun/NeXT AU", "", "pcm alaw ulaw"},
    {"mp3", ".mp3", "MPEG layer 3 stream", "mp3", "mp3"},
    {"mp2", ".mp2 .mp1 .mpeg", "MPEG layer 1/2 stream", "mp2", "mp2"},
    {"ogg", ".ogg", "Ogg", "vorbis", "vorbis opus"},
    {"opus", ".opus", "Ogg Opus", "opus", "opus"},
    {"flac", ".flac", "FLAC", "flac", "flac"},
    {"adts", ".aac", "AAC in ADTS", "aac", "aac"},
    {"ac3", ".ac3", "AC-3 stream", "ac3", "ac3"},
    {"dts", ".dts", "DTS stream", "", "dts"},
    {"mpc", ".mpc .mp+", "Musepack SV7/SV8 (no encoder here)", "", "mpc"},
    {"amr", ".amr .awb", "AMR narrow/wide band", "amr", "amr"},
    {"qcp", ".qcp", "QCELP", "", "qcelp"},
    {"m4a", ".m4a", "MPEG-4 audio", "aac pcm alaw ulaw gsm ms-adpcm ima-adpcm ima-adpcm-qt mp2 mp3 amr",
     "aac pcm alaw ulaw ima-adpcm-qt amr mp3"},
    {"mp4", ".mp4 .m4v", "MPEG-4", "aac pcm alaw ulaw gsm ms-adpcm ima-adpcm ima-adpcm-qt mp2 mp3 amr",
     "aac pcm alaw ulaw ima-adpcm-qt amr mp3"},
    {"mov", ".mov", "QuickTime", "aac pcm alaw ulaw gsm ms-adpcm ima-adpcm ima-adpcm-qt mp2 mp3 amr",
     "aac pcm alaw ulaw ima-adpcm-qt amr mp3"},
    {"3gp", ".3gp .3g2", "3GPP (written as .amr or .m4a)", "", "amr aac"},
    {"avi", ".avi", "AVI (first audio stream)", "", "pcm alaw ulaw ms-adpcm ima-adpcm mp3 mp2"},
    {"aob", ".aob", "DVD-Audio", "pcm", "pcm"},
    {"raw", ".raw .pcm .dat .adpcm", "headerless", "pcm alaw ulaw gsm ms-adpcm ima-adpcm ima-adpcm-qt",
     "pcm alaw ulaw gsm ms-adpcm ima-adpcm"},
    {"gsm", ".gsm", "headerless GSM 6.10", "gsm", "gsm"},
    {"vox", ".vox", "Dialogic ADPCM", "vox", "vox"},
    {"g721", ".g721", "G.721", "g721", "g721"},
    {"g723", ".g723", "G.723", "g723", "g723"},
    {"g726", ".g726", "G.726", "g726", "g726"},
    {"g729", ".g729", "G.729", "g729", "g729"},
    {"wma", ".wma .wmv .asf", "Windows Media (ASF)", "wma", "wma1 wma wma-pro wma-lossless"},
    {"tmp", ".tmp", "format-header file", "*", "*"},
};

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which bytes above 127 would be where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Calls `each` with every space-separated word of `list`.
template <class Each>
void ForEachWord(std::string_view list, Each each) {
  for (std::size_t at = list.find_first_not_of(' '); at != std::string_view::npos;) {
    // After the last word find gives npos, which the minimum turns into the length of the list;
    // the next search from there finds nothing and ends the loop. Runs of spaces are skipped, and
    // an empty list makes no call.
    const std::size_t end = std::min(list.find(' ', at), list.size());
    each(list.substr(at, end - at));
    at = list.find_first_not_of(' ', end);
  }
}

std::vector<std::string> Words(const char* list) {
  std::vector<std::string> words;
  ForEachWord(list, [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

// Compares whole words, so "ima-adpcm" is not found in a list that holds only "ima-adpcm-qt", as a
// plain substring search would have it.
bool HasWord(const char* list, std::string_view word) {
  bool found = false;
  ForEachWord(list, [&](std::string_view w) { found = found || w == word; });
  return found;
}

std::string Join(const std::vector<std::string>& items, const char* sep = ", ") {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// The names offered when --format is not understood: the codecs, then the writable containers
// whose name is not already a codec in their own list. So "wav" and "m4a" are added, while "mp3"
// and "gsm" are not repeated.
std::string WritableNames() {
  std::vector<std::string> names;
  for (const OutputFormat& f : kFormats) names.push_back(f.name);
  for (const Container& c : kContainers)
    if (*c.codecs && *c.codecs != '*' && !HasWord(c.codecs, c.name)) names.push_back(c.name);
  return Join(names);
}

// The match is exact, so typed names must be put in lower case first. The result points into
// kFormats and can be kept, as a conversion plan does.
const OutputFormat* FindCodec(std::string_view name) {
  for (const OutputFormat& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}

// An empty codec list marks a container that can only be read. The "*" of the tmp entry counts as
// writable.
bool IsWritable(const Container& c) { return *c.codecs != '\0'; }

// Where a container path goes through the AIFC and raw selections.
enum class Selection { kOther, kAifc, kRaw };

// Both "raw" and "gsm" are headerless and share the raw calls. A path whose extension is not in
// the table gets kOther, so a codec forced with --format onto an unknown name goes through its
// general call.
Selection SelectionFor(std::string_view path) {
  const Container* c = ContainerForPath(path);
  if (!c) return Selection::kOther;
  std::string_view name = c->name;
  if (name == "aiff") return Selection::kAifc;
  if (name == "raw" || name == "gsm") return Selection::kRaw;
  return Selection::kOther;
}

// Zero stands for "not given" in the settings, and a negative value is treated the same way.
long Or(long value, long fallback) { return value > 0 ? value : fallback; }

// Calls one numeric property setter through a member pointer, so that each setting is checked and
// a refusal names it: "cannot set the MP3 rate".
template <class I>
void Put(I* object, HRESULT (I::*put)(LONG), long value, const char* what) {
  Check((object->*put)(value), std::string("cannot set ") + what);
}

// The plain call covers rate, bit rate and channels. Only a quality or a stereo mode needs the
// settings object, on which the three basic figures must then be set as well.
void SelectMp3(IAudioFile3* w, const FormatSettings& s) {
  if (!s.quality && !s.mode) {
    Check(w->SetFormatMP3(s.rate, Or(s.bitrate, 128), s.channels), "cannot select mp3");
    return;
  }
  auto f = Create<IAudioFormatMP3>(CLSID_AudioFormatMP3, IID_IAudioFormatMP3, "the MP3 settings");
  Put(f.get(), &IAudioFormatMP3::put_SampleRate, s.rate, "the MP3 rate");
  Put(f.get(), &IAudioFormatMP3::put_Channels, s.channels, "the MP3 channels");
  Put(f.get(), &IAudioFormatMP3::put_Bitrate, Or(s.bitrate, 128), "the MP3 bit rate");
  // The bit rate has already been set above, to 128 when none was given; a quality adds the
  // variable bit rate method and its level. The cast loses nothing for values that passed
  // CheckLimits, which takes whole numbers only.
  if (s.quality) {
    Put(f.get(), &IAudioFormatMP3::put_VbrCodingMethod, 4, "the MP3 VBR method");
    Put(f.get(), &IAudioFormatMP3::put_VbrQuality, static_cast<long>(*s.quality),
        "the MP3 quality");
  }
  if (s.mode) Put(f.get(), &IAudioFormatMP3::put_TypeStereo, *s.mode, "the MP3 stereo mode");
  Check(w->SetFormatMP3Ex(f.get()), "cannot select mp3");
}

// The profile "wmav2 RATE CHANNELS KBPS" of the library's profile object; the
// writer's Windows Media support is enabled first, without which the
// selection does nothing.
void SelectWma(IAudioFile3* w, const FormatSettings& s) {
  Check(w->put_wmaFormatEnabled(VARIANT_TRUE), "cannot enable Windows Media");
  // The setter's success is not taken as proof: the flag is read back, so that a missing support
  // library gives a message that names it.
  VARIANT_BOOL enabled = 0;
  if (FAILED(w->get_wmaFormatEnabled(&enabled)) || !enabled)
    throw Failure("cannot write wma: the library's Windows Media support (libvelmora3wma.so) is not installed");
  auto f = Create<IAudioFormatWMA>(CLSID_AudioFormatWMA, IID_IAudioFormatWMA, "the WMA settings");
  // The wanted profile is spelled as the library spells its own, since the search below compares
  // text. 44100 Hz stereo without a bit rate gives "wmav2 44100 2 128".
  const std::string want = "wmav2 " + std::to_string(s.rate) + " " + std::to_string(s.channels) + " " +
                           std::to_string(Or(s.bitrate, 128));
  LONG count = 0;
  Check(f->get_ProfileCount(&count), "cannot list the WMA profiles");
  // put_ProfileNum moves the settings object to profile n before its text is read. On a match the
  // object is still at that profile, and this is what SetFormatWMA then selects; moving it again
  // in between would select another one.
  for (LONG n = 0; n < count; ++n) {
    Check(f->put_ProfileNum(n), "cannot choose a WMA profile");
    Bstr data;
    Check(f->get_ProfileData(data.out()), "cannot read a WMA profile");
    if (data.utf8() != want) continue;
    Check(w->SetFormatWMA(f.get()), "cannot select wma");
    return;
  }
  // Dropping the first 6 characters, "wmav2 ", leaves the rate, channels and bit rate for the
  // message, such as "44100 2 128".
  throw Failure("no WMA profile for " + want.substr(6));
}

// Unlike mp3 and opus, no bit rate of our own is filled in: without --bitrate the settings object
// keeps its default.
void SelectAac(IAudioFile3* w, const FormatSettings& s) {
  auto f = Create<IAudioFormatAAC>(CLSID_AudioFormatAAC, IID_IAudioFormatAAC, "the AAC settings");
  Put(f.get(), &IAudioFormatAAC::put_SampleRate, s.rate, "the AAC rate");
  Put(f.get(), &IAudioFormatAAC::put_Channels, s.channels, "the AAC channels");
  if (s.bitrate > 0) Put(f.get(), &IAudioFormatAAC::put_Bitrate, s.bitrate, "the AAC bit rate");
  if (s.mode) Put(f.get(), &IAudioFormatAAC::put_Type, *s.mode, "the AAC object type");
  Check(w->SetFormatAAC(f.get()), "cannot select aac");
}

// FLAC at 8, 16 or 24 bits (deeper input is cut to 24); --quality is the
// compression level.
void SelectFlac(IAudioFile3* w, const FormatSettings& s) {
  auto f = Create<IAudioFormatFLAC>(CLSID_AudioFormatFLAC, IID_IAudioFormatFLAC, "the FLAC settings");
  Put(f.get(), &IAudioFormatFLAC::put_SampleRate, s.rate, "the FLAC rate");
  Put(f.get(), &IAudioFormatFLAC::put_Channels, s.channels, "the FLAC channels");
  // A size between the steps goes up to the next one: 12 bits become 16, and 20 become 24.
  Put(f.get(), &IAudioFormatFLAC::put_SampleSize, s.bits <= 8 ? 8 : s.bits <= 16 ? 16 : 24, "the FLAC sample size");
  if (s.quality) Put(f.get(), &IAudioFormatFLAC::put_CompressionLevel, static_cast<long>(*s.quality), "the FLAC level");
  Check(w->SetFormatAudio(f.get()), "cannot select flac");
}

// Opus from input of any rate; --bitrate in kbps (96 when not given).
void SelectOpus(IAudioFile3* w, const FormatSettings& s) {
  auto f = Create<IAudioFormatOpus>(CLSID_AudioFormatOpus, IID_IAudioFormatOpus, "the Opus settings");
  Put(f.get(), &IAudioFormatOpus::put_SampleRate, s.rate, "the Opus input rate");
  Put(f.get(), &IAudioFormatOpus::put_Channels, s.channels, "the Opus channels");
  Put(f.get(), &IAudioFormatOpus::put_Bitrate, Or(s.bitrate, 96), "the Opus bit rate");
  Check(w->SetFormatAudio(f.get()), "cannot select opus");
}

// What each encoder takes. Empty lists: no restriction from this table.
struct Limits {
  const char* codec;
  std::vector<long> rates;        // Hz
  std::vector<long> bitrates;     // kbps at 32 kHz and above
  // When this list is empty, `bitrates` holds below 32 kHz too, as for wma at 22050 Hz.
  std::vector<long> low_bitrates; // kbps below 32 kHz (MPEG-2 rates)
  long min_kbps, max_kbps;        // a range instead of a list; 0 0: no --bitrate
  long min_quality, max_quality;  // -1 -1: no --quality
};

// The bit rates for 32 kHz and above differ between layer 3 and layer 2; below that both codecs
// use the one list kMpeg2.
const std::vector<long> kMpeg1L3 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const std::vector<long> kMpeg1L2 = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
const std::vector<long> kMpeg2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// The named lists are copied in when this table is built at start-up, so they must stay defined
// above it. A codec without an entry, such as gsm, has no rate list and refuses --bitrate and
// --quality.
const Limits kLimits[] = {
    {"mp3", {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}, kMpeg1L3, kMpeg2, 0, 0,
     0, 9},
    {"mp2", {16000, 22050, 24000, 32000, 44100, 48000}, kMpeg1L2, kMpeg2, 0, 0, -1, -1},
    {"ac3", {32000, 44100, 48000},
     {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640},
     {}, 0, 0, -1, -1},
    {"vorbis", {}, {}, {}, 32, 500, 0, 10},
    {"aac", {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000},
     {}, {}, 8, 512, -1, -1},
    // The profiles of the library's Windows Media profile object.
    {"wma", {8000, 11025, 16000, 22050, 32000, 44100, 48000}, {24, 32, 48, 64, 96, 128, 160, 192, 256, 320},
     {}, 0, 0, -1, -1},
    {"flac", {}, {}, {}, 0, 0, 0, 8},
    {"opus", {}, {}, {}, 6, 512, -1, -1},
};

std::string Numbers(const std::vector<long>& values) {
  std::vector<std::string> text;
  for (long v : values) text.push_back(std::to_string(v));
  return Join(text);
}

bool Contains(const std::vector<long>& values, long v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Lists the codecs with either a bit rate list or a range, the same test that CheckLimits uses to
// refuse the option, so the message follows the table.
std::string WithBitrate() {
  std::vector<std::string> names;
  for (const Limits& l : kLimits)
    if (!l.bitrates.empty() || l.max_kbps) names.push_back(l.codec);
  return Join(names);
}

// The lowest quality can be 0, so the mark for "no --quality" is a negative maximum.
std::string WithQuality() {
  std::vector<std::string> names;
  for (const Limits& l : kLimits)
    if (l.max_quality >= 0) names.push_back(l.codec);
  return Join(names);
}

// Checks the settled figures against kLimits and throws UsageError at the first that does not fit.
// `bitrateGiven` tells an asked bit rate from the 0 of an unset one, which would otherwise fail
// the lists and ranges.
void CheckLimits(const OutputFormat& f, const FormatSettings& s, bool bitrateGiven) {
  const std::string name = f.name;
  const Limits* limits = nullptr;
  for (const Limits& l : kLimits)
    if (name == l.codec) limits = &l;
  // An empty rate list restricts nothing here. NearestRate picks from the same lists, so a rate it
  // settled for the codec passes; an asked --rate is not moved and may be refused.
  if (limits && !limits->rates.empty() && !Contains(limits->rates, s.rate))
    throw UsageError(name + " takes the rates " + Numbers(limits->rates) + " Hz, not " +
                     std::to_string(s.rate));
  if (bitrateGiven) {
    if (!limits || (limits->bitrates.empty() && !limits->max_kbps))
      throw UsageError("--bitrate applies to " + WithBitrate() + ", not " + name);
    // A list takes precedence over a range. For mp3 the sample rate decides which one: 320 kbps
    // passes at 44100 Hz but is refused at 22050 Hz, where kMpeg2 ends at 160.
    if (!limits->bitrates.empty()) {
      const auto& valid =
          s.rate < 32000 && !limits->low_bitrates.empty() ? limits->low_bitrates : limits->bitrates;
      if (!Contains(valid, s.bitrate))
        throw UsageError(name + " at " + std::to_string(s.rate) + " Hz takes the bit rates " +
                         Numbers(valid) + " kbps, not " + std::to_string(s.bitrate));
    } else if (s.bitrate < limits->min_kbps || s.bitrate > limits->max_kbps) {
      throw UsageError(name + " takes bit rates from " + std::to_string(limits->min_kbps) +
                       " to " + std::to_string(limits->max_kbps) + " kbps, not " +
                       std::to_string(s.bitrate));
    }
  }
  if (s.quality) {
    if (!limits || limits->max_quality < 0)
      throw UsageError("--quality applies to " + WithQuality() + ", not " + name);
    double q = *s.quality;
    // Only whole numbers inside the range pass: for flac 5 does, while 5.5 and 9 do not. A NaN is
    // refused too, since it differs from its own floor.
    if (q != std::floor(q) || q < limits->min_quality || q > limits->max_quality) {
      char given[32];
      // %g prints the number as it was meant, 5.5 rather than the 5.500000 that std::to_string
      // would give.
      std::snprintf(given, sizeof given, "%g", q);
      throw UsageError(name + " takes the qualities " + std::to_string(limits->min_quality) +
                       " to " + std::to_string(limits->max_quality) + " (whole numbers), not " +
                       given);
    }
  }
  // This is the settled size, which can come from a PCM input as well as from --bits.
  if (name == "pcm" && !Contains({8, 16, 24, 32}, s.bits))
    throw UsageError("pcm takes 8, 16, 24 or 32 bits, not " + std::to_string(s.bits));
  if (name == "g723" && !Contains({3, 5}, s.bits))
    throw UsageError("g723 takes 3 or 5 bits, not " + std::to_string(s.bits));
  if (name == "g726" && (s.bits < 2 || s.bits > 5))
    throw UsageError("g726 takes 2 to 5 bits, not " + std::to_string(s.bits));
  // The meaning of --mode depends on the codec: an object type for aac, a stereo mode for mp3 and
  // an encoder mode for amr, each with its own range.
  if (name == "aac" && s.mode && (*s.mode < 1 || *s.mode > 4))
    throw UsageError("aac takes the object types (--mode) 1 to 4, not " + std::to_string(*s.mode));
  if (name == "mp3" && s.mode && (*s.mode < 0 || *s.mode > 2))
    throw UsageError("mp3 takes the stereo modes (--mode) 0 (stereo), 1 (joint stereo) and 2 (dual channel), not " +
                     std::to_string(*s.mode));
  if (name == "amr" && s.mode && (*s.mode < 0 || *s.mode > 8))
    throw UsageError("amr takes the modes 0 to 8, not " + std::to_string(*s.mode));
}

}  // namespace

const std::vector<OutputFormat>& OutputFormats() { return kFormats; }
const std::vector<Container>& Containers() { return kContainers; }

// Ignores case and returns nullptr for an unknown name. The extra spellings are tried after the
// table and call the function again with a table name, so it goes only one level deep.
const Container* FindContainerByName(std::string_view typed) {
  const std::string name = Lower(typed);
  for (const Container& c : kContainers)
    if (name == c.name) return &c;
  if (name == "wave") return FindContainerByName("wav");
  if (name == "aif" || name == "aifc") return FindContainerByName("aiff");
  return nullptr;
}

// Tries codec names, then aliases, then container names, so "mp3" is the codec at once, "mulaw"
// becomes ulaw, and "m4a" stands for aac, the first codec of that container. The order of a
// container's codec list is therefore part of the command's behaviour.
const OutputFormat& FindFormat(std::string_view typed) {
  const std::string name = Lower(typed);
  if (const OutputFormat* f = FindCodec(name)) return *f;
  for (const Alias& a : kAliases)
    if (name == a.name) return *FindCodec(a.codec);
  if (const Container* c = FindContainerByName(name)) {
    if (IsWritable(*c) && *c->codecs != '*') return *FindCodec(Words(c->codecs).front());
    throw UsageError(std::string(c->description) + " files (" + c->name +
                     ") can be read but not written");
  }
  throw UsageError("unknown format '" + std::string(typed) + "'; give one of " + WritableNames());
}

// The extension in lower case with its dot: "a/Song.WAV" gives ".wav". Only the part after the
// last slash is searched, so the dot in "my.dir/song" does not count and the result is empty.
std::string ExtensionOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = leaf.rfind('.');
  if (dot == std::string_view::npos) return {};
  return Lower(leaf.substr(dot));
}

const Container* ContainerForPath(std::string_view path) {
  // Every extension of the table with its container, the first container
  // naming an extension first: made once, asked for every file described.
  static const std::vector<std::pair<std::string_view, const Container*>> kByExtension = [] {
    // The views point into string literals and the pointers into the constant kContainers, so the
    // table never dangles. A function-local static is initialised once even when several
    // conversion threads arrive together.
    std::vector<std::pair<std::string_view, const Container*>> table;
    for (const Container& c : kContainers)
      ForEachWord(c.extensions, [&](std::string_view ext) { table.emplace_back(ext, &c); });
    return table;
  }();
  const std::string ext = ExtensionOf(path);
  // Without an extension there is nothing to look up, and nullptr means "no known container", not
  // an error; the callers decide what follows.
  if (ext.empty()) return nullptr;
  for (const auto& [known, container] : kByExtension)
    if (known == ext) return container;
  return nullptr;
}

// Returns nullptr both for an unknown extension and for a container that can only be read; the
// conversion plan asks ContainerForPath again to tell the two apart in its message.
const OutputFormat* FormatForPath(std::string_view path) {
  const Container* c = ContainerForPath(path);
  if (!c || !IsWritable(*c)) return nullptr;
  // A container that takes every codec has no first one to choose, so pcm stands in: "x.tmp" gives
  // pcm, while "x.mp4" gives aac.
  return *c->codecs == '*' ? FindCodec("pcm") : FindCodec(Words(c->codecs).front());
}

// For codecs without a rate list the rate comes back unchanged, even when it is 0; SettleFormat
// then puts 44100 in its place.
long NearestRate(const OutputFormat& f, long rate) {
  for (const Limits& l : kLimits) {
    if (std::string_view(f.name) != l.codec || l.rates.empty()) continue;
    long best = l.rates.front();
    // The strict comparison keeps the earlier entry on a tie. For mp3, 96000 gives 48000, and
    // 28000, which is 4000 away from both 24000 and 32000, gives 24000.
    for (long r : l.rates)
      if (std::labs(r - rate) < std::labs(best - rate)) best = r;
    return best;
  }
  return rate;
}

// Expects figures already settled by SettleFormat. A conversion calls it before it creates the
// writer, so a refused combination leaves the output untouched.
void CheckOutput(const OutputFormat& f, std::string_view path, const FormatSettings& s,
                 bool bitrateGiven, bool channelsGiven) {
  CheckContainer(f, path);
  // Only an asked channel count is refused. A six-channel input going to mp3 without --channels
  // has already been brought down to 2 by SettleFormat.
  if (channelsGiven && s.channels > f.max_channels)
    throw UsageError(std::string(f.name) + " takes at most " + std::to_string(f.max_channels) +
                     (f.max_channels == 1 ? " channel" : " channels") + ", not " +
                     std::to_string(s.channels));
  CheckLimits(f, s, bitrateGiven);
}

void CheckContainer(const OutputFormat& f, std::string_view path) {
  // A name without a known extension, such as /dev/null, passes: nothing in the table speaks
  // against it, and the codec then comes from --format.
  if (const Container* c = ContainerForPath(path)) {
    if (!IsWritable(*c))
      throw UsageError(std::string(path) + ": " + c->description + " files can be read but not "
                       "written");
    if (*c->codecs != '*' && !HasWord(c->codecs, f.name))
      throw UsageError(std::string("format ") + f.name + " cannot be written to " +
                       std::string(path) + " (" + c->description + " takes " +
                       Join(Words(c->codecs)) + ")");
  }
}

// Makes the one library call, or the settings object, that fits the codec and the kind of
// container. It must come before the file is created, as WriteAndPublish arranges. Containers
// other than AIFF and headerless ones share the general call, because the file name's extension
// chooses among them.
void SelectFormat(IAudioFile3* w, const OutputFormat& f, std::string_view path,
                  const FormatSettings& s) {
  const std::string_view name = f.name;
  const Selection c = SelectionFor(path);
  const long rate = s.rate, ch = s.channels;
  HRESULT hr = S_OK;
  if (name == "pcm") {
    if (c == Selection::kAifc) hr = w->SetFormatUncompressedAIFC(rate, ch, s.bits, 0, 1);
    else if (c == Selection::kRaw) hr = w->SetFormatUncompressedRAW(rate, ch, s.bits, 0, 1);
    else hr = w->SetFormatPCM(rate, ch, s.bits, 0);
  } else if (name == "alaw" || name == "ulaw") {
    bool a = name == "alaw";
    // The AIFC and raw calls number the codecs differently: A-law is 0 in the first and 1 in the
    // second, and gsm below is 2 and 3. A number must not be carried over from one to the other.
    if (c == Selection::kAifc) hr = w->SetFormatCompressedAIFC(a ? 0 : 1, rate, ch);
    else if (c == Selection::kRaw) hr = w->SetFormatCompressedRAW(a ? 1 : 2, rate, ch);
    else if (a) hr = w->SetFormatALAW(rate, ch);
    else hr = w->SetFormatULAW(rate, ch);
  } else if (name == "gsm") {
    if (c == Selection::kAifc) hr = w->SetFormatCompressedAIFC(2, rate, ch);
    else if (c == Selection::kRaw) hr = w->SetFormatCompressedRAW(3, rate, ch);
    else hr = w->SetFormatGSM(rate);
  } else if (name == "ms-adpcm") {
    if (c == Selection::kRaw) hr = w->SetFormatCompressedRAW(4, rate, ch);
    else hr = w->SetFormatMSADPCM(rate, ch);
  } else if (name == "ima-adpcm" || name == "ima-adpcm-qt") {
    // Platform 2 is the Microsoft flavour, 1 the QuickTime one.
    bool qt = name == "ima-adpcm-qt";
    if (c == Selection::kAifc) hr = w->SetFormatCompressedAIFC(3, rate, ch);
    else if (c == Selection::kRaw) hr = w->SetFormatCompressedRAW(qt ? 6 : 5, rate, ch);
    else hr = w->SetFormatIMAADPCM(rate, ch, qt ? 1 : 2);
  } else if (name == "g721") {
    hr = w->SetFormatG721(rate);
  } else if (name == "g723") {
    // Any size but 5 becomes 3. The demo arrives here with 16 bits, taken from its PCM tone, and
    // so writes 3.
    hr = w->SetFormatG723(rate, s.bits == 5 ? 5 : 3);
  } else if (name == "g726") {
    // Sizes outside 2 to 5 become 4, again the case of the demo's 16 bits.
    hr = w->SetFormatG726(rate, s.bits >= 2 && s.bits <= 5 ? s.bits : 4);
  } else if (name == "g729") {
    hr = w->SetFormatG729(rate);
  } else if (name == "vox") {
    hr = w->SetFormatVOX(rate);
  } else if (name == "mp2") {
    hr = w->SetFormatMP2(rate, Or(s.bitrate, 128), ch);
  } else if (name == "mp3") {
    SelectMp3(w, s);
  } else if (name == "vorbis") {
    // Quality 3 when nothing is asked for, as oggenc does: a managed bit
    // rate encodes several times slower for no gain at the same size.
    long q = s.quality ? static_cast<long>(*s.quality) : (s.bitrate ? -1 : 3);
    // Quality and bit rate exclude each other here, and quality wins. Quality 5 passes bit rate 0
    // and q 5; --bitrate 160 alone passes 160 and q -1; neither passes 0 and q 3.
    hr = w->SetFormatOggVorbis(rate, ch, s.quality ? 0 : s.bitrate, 0, 0, q);
  } else if (name == "ac3") {
    hr = w->SetFormatAC3(rate, Or(s.bitrate, 192), ch, 0);
  } else if (name == "aac") {
    SelectAac(w, s);
  } else if (name == "flac") {
    SelectFlac(w, s);
  } else if (name == "opus") {
    SelectOpus(w, s);
  } else if (name == "amr") {
    // Mode 8, the top of the range CheckLimits allows, is used when --mode is absent.
    hr = w->SetFormatAMR(rate, s.mode.value_or(8));
  } else if (name == "wma") {
    SelectWma(w, s);
  }
  // The codecs with a helper of their own check their calls there and leave hr at S_OK, so this
  // test concerns the direct calls above.
  Check(hr, std::string("cannot select ") + f.name);
}

int RunFormats(bool json) {
  if (json) {
    nlohmann::json containers = nlohmann::json::array();
    for (const Container& c : kContainers) {
      // The wildcard is given as the single entry "*" in both lists, so a consumer of the JSON
      // must treat it as "every codec" and not as a name.
      bool any = *c.codecs == '*';
      containers.push_back({{"name", c.name},
                            {"description", c.description},
                            {"extensions", Words(c.extensions)},
                            {"read", true},
                            {"write", IsWritable(c)},
                            {"read_codecs", any ? std::vector<std::string>{"*"} : Words(c.read_codecs)},
                            {"write_codecs", any ? std::vector<std::string>{"*"} : Words(c.codecs)}});
    }
    nlohmann::json codecs = nlohmann::json::array();
    for (const OutputFormat& f : kFormats) {
      std::vector<std::string> into;
      // Turns the container table round to list where each codec can go, by the same rule as
      // CheckContainer, so what is shown here is what a conversion accepts.
      for (const Container& c : kContainers)
        if (IsWritable(c) && (*c.codecs == '*' || HasWord(c.codecs, f.name))) into.push_back(c.name);
      codecs.push_back({{"name", f.name},
                        {"description", f.description},
                        {"write", true},
                        {"max_channels", f.max_channels},
                        {"containers", into}});
    }
    PrintJson({{"containers", containers}, {"codecs", codecs}});
    return 0;
  }
  std::printf("Containers (R read, W write):\n");
  // The joined codec list is a temporary string, and its c_str() stays valid only because the
  // temporary lives until the whole printf call has finished.
  for (const Container& c : kContainers)
    std::printf(" %s%s %-5s %-24s %-36s %s\n", "R", IsWritable(c) ? "W" : "-", c.name,
                c.extensions, c.description,
                IsWritable(c) ? (std::string("writes ") + Join(Words(c.codecs))).c_str() : "");
  std::printf("Codecs written (--format; also aliases and the container names above):\n");
  for (const OutputFormat& f : kFormats)
    std::printf("  %-13s %-22s default container %s\n", f.name, f.description, f.extension);
  return 0;
}

}  // namespace velmora::cli

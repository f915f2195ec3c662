/*
 * Moves figures, tags and markers between a WMA information component and the program's own
 * records. The component is the shared state: measuring makes it examine a file, and the reading
 * function ignores its path argument and asks for whatever was examined last, so measuring must
 * come first. Writing examines its path itself, sets the tags, adds the markers and saves last.
 * Markers need the stream figures in both directions, because milliseconds and PCM byte positions
 * convert only through rate, channels and sample size.
 */
#include "information/info_wma.h"

#include <algorithm>
#include <cmath>

#include "outside/wma_info_component.h"
#include "platform/codepage.h"
#include "platform/variant.h"
#include "support/checked.h"

namespace velmora3 {
namespace {

// One automation string for the length of a call.
class Text {
 public:
  explicit Text(const std::u16string& s) : s_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  explicit Text(const std::string& utf8) : Text(platform::Utf8ToWide(utf8)) {}
  Text() = default;
  ~Text() { SysFreeString(s_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR get() const { return s_; }
  // Frees the held string first, because the callee overwrites the pointer without releasing what
  // it pointed to.
  BSTR* out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::u16string value() const { return s_ ? std::u16string(s_, SysStringLen(s_)) : std::u16string(); }

 private:
  BSTR s_ = nullptr;
};

// The figures of the component's information object that the row uses.
struct WmaStream {
  LONG rate = 0, channels = 0, bits = 0, kbps = 0, align = 0, tag = 0;
  double compress = 0;
  std::int64_t size = 0, samples = 0, duration_ms = 0;
  std::u16string text;
};

// Fetches a figure that the component hands over as a VARIANT; a failed getter counts as 0, and
// the variant is cleared either way.
std::int64_t Wide(IAudioInfo* info, HRESULT (IAudioInfo::*get)(VARIANT*)) {
  VARIANT v;
  VariantInit(&v);
  const std::int64_t value = SUCCEEDED((info->*get)(&v)) ? VariantInt64(v) : 0;
  VariantClear(&v);
  return value;
}

// Fails only when there is no information object. The results of the single getters are not
// checked, so a figure that a getter leaves unwritten keeps its default of 0.
bool StreamOf(IWmaInfoComponent* wma, WmaStream* s) {
  IAudioInfo* info = nullptr;
  if (FAILED(wma->GetInfo(&info)) || !info) return false;
  info->get_SampleRate(&s->rate);
  info->get_Channels(&s->channels);
  info->get_Bitrate(&s->kbps);
  info->get_SampleSize(&s->bits);
  info->get_BlockAlign(&s->align);
  info->get_CompressRate(&s->compress);
  info->get_FormatTag(&s->tag);
  s->size = Wide(info, &IAudioInfo::get_Size);
  s->samples = Wide(info, &IAudioInfo::get_Samples);
  s->duration_ms = Wide(info, &IAudioInfo::get_Duration);
  Text text;
  if (SUCCEEDED(info->get_FormatString(text.out()))) s->text = text.value();
  info->Release();
  return true;
}

// Bytes of PCM per sample frame; 0 when the figures give none.
std::int64_t FrameBytes(const WmaStream& s) { return std::int64_t{s.bits / 8} * s.channels; }

// The decimal text of a year or track: leading digits, as "7/12" gives 7.
std::int32_t Number(const std::u16string& text) {
  std::int64_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    // The 64-bit sum cannot overflow before it is capped, and once at the cap it stays there:
    // "99999999999" gives 2147483647. Text without a leading digit gives 0.
    n = std::min<std::int64_t>(n * 10 + (c - u'0'), INT32_MAX);
  }
  return static_cast<std::int32_t>(n);
}

std::u16string Decimal(std::int32_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// The record's fields by the component's tag numbers.
std::u16string* TextField(AudioTags& t, LONG field) {
  switch (field) {
    case kWmaTagCopyright: return &t.Copyright;
    case kWmaTagTitle: return &t.Title;
    case kWmaTagArtist: return &t.Artist;
    case kWmaTagAlbum: return &t.Album;
    case kWmaTagComments: return &t.Comments;
    case kWmaTagComposer: return &t.Composer;
    case kWmaTagUrl: return &t.URL;
    case kWmaTagEncodedBy: return &t.EncodedBy;
    case kWmaTagGenre: return &t.Genre;
    case kWmaTagOriginalArtist: return &t.OriginalArtist;
    // Year and track end here too; callers handle them as numbers after a null result.
    default: return nullptr;
  }
}

}  // namespace

Measured MeasureWma(InfoExamination& exam) {
  // The error stays kAudioOk, so a missing component reports "not measured" rather than a failure.
  if (!exam.wma) return Measured{};
  Text name(exam.path);
  WmaStream s;
  if (FAILED(exam.wma->Examine(name.get())) || !StreamOf(exam.wma, &s)) return Measured{};
  AudioInfoRecord& r = exam.record;
  r.SampleRate = s.rate;
  r.Channels = s.channels;
  r.Bitrate = s.kbps;
  r.SampleSize = s.bits;
  r.BlockAlign = s.align;
  r.CompressRate = s.compress;
  r.FormatTag = s.tag;
  r.Size = s.size;
  r.Samples = s.samples;
  r.FormatString = s.text;  // replaced by the object's own text
  return Measured{true, kAudioOk};
}

void ReadWmaInformation(const TagSettings& settings, const std::string&, AudioTags& tags,
                        CCueList& markers) {
  IWmaInfoComponent* wma = settings.wma;
  if (!wma) return;
  for (LONG field = 0; field < kWmaTagCount; ++field) {
    Text value;
    if (FAILED(wma->GetTag(field, value.out()))) continue;
    if (std::u16string* text = TextField(tags, field)) *text = value.value();
    else if (field == kWmaTagYear) tags.Year = Number(value.value());
    else if (field == kWmaTagTrack) tags.Track = Number(value.value());
  }
  WmaStream s;
  LONG count = 0;
  // The tags are already stored at this point; a failure here costs only the markers.
  if (!StreamOf(wma, &s) || FAILED(wma->get_MarkerCount(&count))) return;
  for (LONG n = 1; n <= count; ++n) {
    Text label;
    LONG ms = 0;
    if (FAILED(wma->SelectMarker(n)) || FAILED(wma->get_MarkerLabel(label.out())) ||
        FAILED(wma->get_MarkerPosition(&ms)))
      continue;
    // The frame at that time, rounded to nearest, then its first byte.
    const std::int64_t frame = MulDiv64(ms, s.rate, 1000);
    MarkerEntry m;
    // At 44100 Hz, 16-bit stereo, 1500 ms is frame 66150 and byte 264600. Positions are 32-bit, so
    // a later one is capped instead of wrapping round.
    m.position = static_cast<std::uint32_t>(std::clamp<std::int64_t>(frame * FrameBytes(s), 0, UINT32_MAX));
    m.label = label.value();
    // Present but empty, which differs from absent: the RIFF writer, for one, stores a chunk for a
    // present note.
    m.note = u"";
    m.text = u"";
    markers.AppendMarker(std::move(m));
  }
}

bool WriteWmaInformation(const TagSettings& settings, const std::string& path, AudioTags& tags,
                         const CCueList& markers) {
  IWmaInfoComponent* wma = settings.wma;
  if (!wma) return false;
  Text name(path);
  if (FAILED(wma->Examine(name.get()))) return false;
  for (LONG field = 0; field < kWmaTagCount; ++field) {
    std::u16string value;
    if (std::u16string* text = TextField(tags, field)) value = *text;
    // A number of 0 is no year or track: the tag is removed.
    else if (field == kWmaTagYear && tags.Year != 0) value = Decimal(tags.Year);
    else if (field == kWmaTagTrack && tags.Track != 0) value = Decimal(tags.Track);
    Text text(value);
    if (FAILED(wma->SetTag(field, text.get()))) return false;
  }
  LONG count = 0;
  if (FAILED(wma->get_MarkerCount(&count))) return false;
  for (LONG n = 1; n <= count; ++n) {
    if (SUCCEEDED(wma->SelectMarker(n))) wma->DeleteMarker();
  }
  WmaStream s;
  if (!StreamOf(wma, &s)) return false;
  const double bytes_per_ms = s.bits / 8.0 * s.channels * s.rate / 1000.0;
  for (const MarkerEntry& m : markers.markers()) {
    // With 176.4 bytes per millisecond, position 1000000 gives 5668.9 and is cut to 5668. Figures
    // that give no byte rate put the marker at 0 instead of dividing by zero.
    double ms = bytes_per_ms > 0 ? std::trunc(m.position / bytes_per_ms) : 0.0;
    // No marker may lie past the end of the stream. Limiting the duration to the 32-bit range also
    // keeps the cast to LONG below in range.
    ms = std::min(ms, static_cast<double>(std::clamp<std::int64_t>(s.duration_ms, 0, INT32_MAX)));
    Text label(m.label.value_or(u""));
    if (FAILED(wma->AddMarker(label.get(), static_cast<LONG>(ms)))) return false;
  }
  return SUCCEEDED(wma->Save(name.get()));
}

}  // namespace velmora3

/*
 * Examines an ASF file and holds its tags and markers for editing until Save writes them back.
 * Examine takes the figures from a CWmaReader and the rest from the parsed header, and records the
 * path last. The tag and marker calls then work on that state in memory, with a marker selected by
 * number before it is read or deleted. Save accepts just the examined path, parses the header
 * afresh, puts the edits into it and has RewriteAsfHeader splice it in.
 */
#include "wma/wma_info_component.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/file_rewrite.h"
#include "support/byte_reader.h"
#include "wma/byte_source.h"
#include "wma/wma_audio_info.h"
#include "wma/wma_component.h"
#include "wma/wma_reader.h"

namespace velmora3::wma {
namespace {

// A header object larger than this is not taken in (real ones are a few KiB;
// album art in a descriptor can reach a few MiB).
constexpr std::uint64_t kMaxHeaderBytes = 64u << 20;
constexpr std::uint64_t kTicksPerMs = 10000;  // 100 ns units

std::string PathOf(BSTR name) {
  return platform::WideToUtf8(std::u16string(name ? name : u"", name ? SysStringLen(name) : 0));
}

std::u16string TextOf(BSTR s) { return std::u16string(s ? s : u"", s ? SysStringLen(s) : 0); }

HRESULT Text(BSTR* out, const std::u16string& s) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Reads the start of the header object to learn its size, then goes back to byte 0 and reads the
// whole object for Parse.
bool ReadAsfHeader(const std::string& path, AsfHeader* header) {
  platform::File file;
  if (!file.Open(path, platform::kAccessRead)) return false;
  std::uint8_t head[kAsfHeaderObjectSize];
  if (file.Read(head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return false;
  ByteReader r(head, sizeof head);
  r.Skip(16);
  const std::uint64_t size = r.U64le();
  const std::int64_t file_size = file.Size();
  // The size comes from the file itself, so it is held against the limit and the real file length
  // before it decides an allocation.
  if (size < kAsfHeaderObjectSize || size > kMaxHeaderBytes || file_size < 0 ||
      size > static_cast<std::uint64_t>(file_size))
    return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (file.Seek(0) != 0 || file.Read(bytes.data(), static_cast<std::int64_t>(size)) != static_cast<std::int64_t>(size))
    return false;
  return header->Parse(bytes.data(), bytes.size());
}

// stored_size is the length of the old object, so `header` must have been parsed from this same
// file.
bool RewriteAsfHeader(const std::string& path, const AsfHeader& header) {
  platform::FileRewrite rewrite(path);
  if (!rewrite.ok() || static_cast<std::uint64_t>(rewrite.size()) < header.stored_size()) return false;
  // The new header object, then everything after the old one as it was.
  return rewrite.Splice(header.Serialize(), static_cast<std::int64_t>(header.stored_size()), -1, {});
}

// Keeps the stored markers' order, one for one, which SetMarkers relies on to match indexes. A
// time of 50,000,000 ticks is 5000 ms; with a preroll of 3000 ms it becomes 2000, and a time
// inside the preroll becomes 0.
std::vector<WmaMarker> MarkersOf(const AsfHeader& header) {
  std::vector<WmaMarker> out;
  for (const AsfMarker& m : header.markers()) {
    const std::int64_t ms = static_cast<std::int64_t>(m.time / kTicksPerMs);
    const std::int64_t preroll = static_cast<std::int64_t>(std::min<std::uint64_t>(header.preroll_ms(), INT64_MAX / 2));
    out.push_back({m.description, std::max<std::int64_t>(ms - preroll, 0)});
  }
  return out;
}

// Does not look at the deleted flag, so deleted entries have to be dropped before the call, as
// Save does.
void SetMarkers(const std::vector<WmaMarker>& markers, std::int64_t durationMs, AsfHeader* header) {
  const std::vector<AsfMarker> stored = header->markers();
  const std::vector<WmaMarker> stored_ms = MarkersOf(*header);
  std::vector<AsfMarker> next;
  for (const WmaMarker& m : markers) {
    auto same = std::find_if(stored_ms.begin(), stored_ms.end(),
                             [&](const WmaMarker& s) { return s.label == m.label && s.ms == m.ms; });
    if (same != stored_ms.end()) {
      // An index in stored_ms is also the index in stored. Reusing the entry keeps what the
      // millisecond form loses, such as the part of the time below a millisecond.
      next.push_back(stored[static_cast<std::size_t>(same - stored_ms.begin())]);
      continue;
    }
    AsfMarker a;
    const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(m.ms, 0));
    // The reverse of MarkersOf: 2000 ms with a preroll of 3000 ms gives 50,000,000 ticks.
    a.time = (ms + header->preroll_ms()) * kTicksPerMs;
    a.sendTime = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
    std::uint64_t packet = 0;
    if (durationMs > 0 && header->packet_count() > 0) {
      // Packets are taken as evenly spread over the duration: 30,000 ms of 120,000 with 1000
      // packets is packet 250. The 128-bit product cannot overflow.
      packet = static_cast<std::uint64_t>(static_cast<unsigned __int128>(ms) * header->packet_count() /
                                          static_cast<std::uint64_t>(durationMs));
      // A marker at the very end would otherwise land on packet_count, one past the last index.
      packet = std::min(packet, header->packet_count() - 1);
    }
    a.offset = packet * header->packet_size();
    a.description = m.label;
    next.push_back(std::move(a));
  }
  header->markers() = std::move(next);
}

HRESULT CWmaInfoComponent::Examine(BSTR FileName) {
  // Everything is cleared first, so after a failed Examine nothing of the previous file remains
  // and Save refuses.
  path_.clear();
  figures_ = WmaFigures{};
  tags_ = WmaTagTexts{};
  markers_.clear();
  selected_ = 0;
  const std::string path = PathOf(FileName);
  AsfHeader header;
  if (!ReadAsfHeader(path, &header)) return kWmaBadFile;
  CWmaReader reader;
  auto file = std::make_unique<FileSource>();
  if (!file->Open(path, platform::kAccessRead) || !reader.Open(std::move(file))) return kWmaBadFile;
  figures_ = reader.figures();
  tags_ = ReadWmaTags(header);
  markers_ = MarkersOf(header);
  path_ = path;
  return S_OK;
}

HRESULT CWmaInfoComponent::GetInfo(IAudioInfo** Info) { return NewWmaAudioInfo(figures_, range_mode_, Info); }

HRESULT CWmaInfoComponent::GetTag(LONG Field, BSTR* Value) {
  if (Field < 0 || Field >= kWmaTagCount) return E_INVALIDARG;
  return Text(Value, tags_[Field]);
}

HRESULT CWmaInfoComponent::SetTag(LONG Field, BSTR Value) {
  if (Field < 0 || Field >= kWmaTagCount) return E_INVALIDARG;
  tags_[Field] = TextOf(Value);
  return S_OK;
}

HRESULT CWmaInfoComponent::get_MarkerCount(LONG* Count) {
  if (!Count) return E_POINTER;
  // With three markers and the first deleted this gives 2, while SelectMarker still accepts
  // numbers up to 3.
  const auto live = std::count_if(markers_.begin(), markers_.end(), [](const WmaMarker& m) { return !m.deleted; });
  *Count = static_cast<LONG>(std::min<std::ptrdiff_t>(live, INT32_MAX));
  return S_OK;
}

HRESULT CWmaInfoComponent::SelectMarker(LONG Number) {
  if (Number < 1 || static_cast<std::size_t>(Number) > markers_.size()) return E_INVALIDARG;
  selected_ = Number;
  return S_OK;
}

HRESULT CWmaInfoComponent::get_MarkerLabel(BSTR* Label) {
  // With no live marker selected the label is empty text, not an error.
  if (!Live(selected_)) return Text(Label, u"");
  return Text(Label, markers_[selected_ - 1].label);
}

HRESULT CWmaInfoComponent::get_MarkerPosition(LONG* Milliseconds) {
  if (!Milliseconds) return E_POINTER;
  *Milliseconds = 0;
  if (Live(selected_))
    *Milliseconds = static_cast<LONG>(std::min<std::int64_t>(markers_[selected_ - 1].ms, INT32_MAX));
  return S_OK;
}

HRESULT CWmaInfoComponent::DeleteMarker() {
  if (Live(selected_)) markers_[selected_ - 1].deleted = true;
  selected_ = 0;
  return S_OK;
}

HRESULT CWmaInfoComponent::AddMarker(BSTR Label, LONG Milliseconds) {
  // Dropping moves later markers down, so an old selection could name a different marker; it is
  // cleared for that reason.
  DropDeleted();
  selected_ = 0;
  markers_.push_back({TextOf(Label), std::max<LONG>(Milliseconds, 0)});
  return S_OK;
}

HRESULT CWmaInfoComponent::Save(BSTR FileName) {
  const std::string path = PathOf(FileName);
  // The paths are compared as text, so another spelling of the same file is refused.
  if (path_.empty() || path != path_) return kWmaNotOpen;
  // The header is read again: only what this component models changes.
  AsfHeader header;
  if (!ReadAsfHeader(path, &header)) return kWmaBadFile;
  DropDeleted();
  selected_ = 0;
  WriteWmaTags(tags_, &header);
  SetMarkers(markers_, figures_.durationMs, &header);
  return RewriteAsfHeader(path, header) ? S_OK : kWmaCannotCreate;
}

HRESULT CWmaInfoComponent::SetRangeMode(LONG Mode) {
  range_mode_ = Mode;
  return S_OK;
}

HRESULT CreateWmaInfoComponent(IUnknown* outer, REFIID riid, void** object, ModuleLock* module) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateComObject<CWmaInfoComponent>(nullptr, riid, object, module);
}

}  // namespace velmora3::wma

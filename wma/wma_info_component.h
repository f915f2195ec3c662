// CWmaInfoComponent: the WMA information component of the information
// object. Examine reads the figures (through CWmaReader), the tags and the
// markers (from the ASF header); Save writes the header back with the tags
// and markers as they now stand and copies everything after it unchanged.
#pragma once

#include <string>
#include <vector>

#include "wma/asf_header.h"
#include "wma/wma_classes.h"
#include "wma/wma_figures.h"
#include "wma/wma_tags.h"

namespace velmora3::wma {

// The header object of the file at `path` (UTF-8); false when it has none
// that parses. *data_start receives its stored size.
bool ReadAsfHeader(const std::string& path, AsfHeader* header);
// Rewrites `path` with `header` in place of its header object: through a new
// file beside it, renamed over it once complete.
bool RewriteAsfHeader(const std::string& path, const AsfHeader& header);

struct WmaMarker {
  std::u16string label;
  std::int64_t ms = 0;
  bool deleted = false;  // numbers stay as they were until the next add or save
};

// The header's markers in milliseconds of the stream (preroll taken off).
std::vector<WmaMarker> MarkersOf(const AsfHeader& header);
// Replaces the header's markers: an entry equal to a stored one (label and
// time) keeps its stored bytes; new ones point at the packet that plays at
// their time, out of `durationMs`.
void SetMarkers(const std::vector<WmaMarker>& markers, std::int64_t durationMs, AsfHeader* header);

class CWmaInfoComponent : public ComObject<CWmaInfoComponent, VtableOnly<IWmaInfoComponent>,
                                                ObjectWithSite<CWmaInfoComponent>> {
 public:
  HRESULT Examine(BSTR FileName) override;
  HRESULT GetInfo(IAudioInfo** Info) override;
  HRESULT GetTag(LONG Field, BSTR* Value) override;
  HRESULT SetTag(LONG Field, BSTR Value) override;
  HRESULT get_MarkerCount(LONG* Count) override;
  HRESULT SelectMarker(LONG Number) override;
  HRESULT get_MarkerLabel(BSTR* Label) override;
  HRESULT get_MarkerPosition(LONG* Milliseconds) override;
  HRESULT DeleteMarker() override;
  HRESULT AddMarker(BSTR Label, LONG Milliseconds) override;
  HRESULT Save(BSTR FileName) override;
  HRESULT SetRangeMode(LONG Mode) override;

 private:
  std::string path_;  // the examined file; empty before Examine
  WmaFigures figures_;
  WmaTagTexts tags_;
  // Deleted markers keep their places (and the others their numbers) until
  // the next AddMarker or Save, so "select 1 to count, delete each" empties
  // the list.
  std::vector<WmaMarker> markers_;
  LONG selected_ = 0;  // 1-based; 0: none
  bool Live(LONG number) const {
    return number >= 1 && static_cast<std::size_t>(number) <= markers_.size() && !markers_[number - 1].deleted;
  }
  void DropDeleted() { std::erase_if(markers_, [](const WmaMarker& m) { return m.deleted; }); }
  long range_mode_ = 0;
};

}  // namespace velmora3::wma

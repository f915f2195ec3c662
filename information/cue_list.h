// The information object's marker list: markers (position, length, label,
// note, text and the four text codes) in list order with one selected marker.
// Positions and lengths are stored unchanged in the file's unit (sample frames
// for WAVE and AVI cue points). Numbers are 1-based; 0 means "none" (empty
// list).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora3 {

struct MarkerEntry {
  std::uint32_t position = 0;
  std::uint32_t length = 0;
  std::uint16_t language = 0;   // codes of the marker text
  std::uint16_t country = 0;
  std::uint16_t dialect = 0;
  std::uint16_t code_page = 0;
  // Absent and present-but-empty differ when written: an absent note or label
  // writes no chunk, an absent text writes an "ltxt" without text.
  std::optional<std::u16string> note;
  std::optional<std::u16string> label;
  std::optional<std::u16string> text;
};

class CCueList {
 public:
  CCueList() = default;
  virtual ~CCueList();

  std::int32_t count() const { return static_cast<std::int32_t>(items_.size()); }
  bool empty() const { return items_.empty(); }
  // 1-based number of the current marker; 0 for an empty list.
  std::int32_t current_number() const { return empty() ? 0 : static_cast<std::int32_t>(current_ + 1); }
  // The selected marker, or nullptr for an empty list.
  MarkerEntry* current() { return empty() ? nullptr : &items_[current_]; }
  const MarkerEntry* current() const { return empty() ? nullptr : &items_[current_]; }
  // Markers in list order (for writers).
  const std::vector<MarkerEntry>& markers() const { return items_; }

  // Removes every marker.
  void ClearMarkers();
  // Inserts after the current marker (or as the only one); the new marker
  // becomes current.
  void AppendMarker(MarkerEntry marker);
  // Inserts keeping the list ordered by position: before a head with a higher
  // position, else after the last of the leading markers whose successor is
  // not below the new position (an equal position goes after the head). The
  // new marker becomes current.
  void InsertMarkerSorted(MarkerEntry marker);
  // Selects marker `number`; below 1 selects the first, above the count the
  // last. No effect on an empty list.
  void SelectMarker(std::int32_t number);
  // Removes the current marker; its successor becomes current, or its
  // predecessor when it was the last. No effect on an empty list.
  void DeleteCurrentMarker();
  // Stable sort by position (unsigned). The selection keeps its place in the
  // list, so it may now show another marker.
  void SortMarkers();

  // The marker members of the information object, with their clamping of
  // client values (negative positions and lengths become 0). Setters do
  // nothing on an empty list; getters give 0 or "" there. std::nullopt (a
  // null string from the client) makes a label or note absent.
  void InsertMarker(std::int32_t position, std::int32_t length,
                    std::optional<std::u16string> label, std::optional<std::u16string> note);
  std::int32_t position() const;
  void set_position(std::int32_t position);  // re-sorts
  std::int32_t length() const;
  void set_length(std::int32_t length);
  std::u16string label() const;
  void set_label(std::optional<std::u16string> label);
  std::u16string note() const;
  void set_note(std::optional<std::u16string> note);
  std::u16string text() const;
  void set_text(std::u16string text);

 private:
  std::vector<MarkerEntry> items_;
  std::size_t current_ = 0;  // index into items_, meaningful when not empty
};

}  // namespace velmora3

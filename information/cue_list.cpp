/*
 * Edits a vector of markers through one selected index that the whole class shares. Insertions,
 * deletions and selections leave current_ below the item count, or at 0 for an empty list, and the
 * property getters and setters act on the marker it names. Order by position comes from sorted
 * insertion and from the sort after a position change; AppendMarker goes by the selection alone.
 */
#include "information/cue_list.h"

#include <algorithm>
#include <utility>

namespace velmora3 {
namespace {

std::uint32_t NonNegative(std::int32_t value) {
  return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

CCueList::~CCueList() { ClearMarkers(); }

void CCueList::ClearMarkers() {
  items_.clear();
  current_ = 0;
}

void CCueList::AppendMarker(MarkerEntry marker) {
  std::size_t at = empty() ? 0 : current_ + 1;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(marker));
  current_ = at;
}

void CCueList::InsertMarkerSorted(MarkerEntry marker) {
  std::size_t at = 0;
  // Relies on the list being sorted already. With positions 10, 10, 20, a new 15 moves i to 1 and
  // lands at index 2; a new 10 stops at i = 0 and lands at index 1, ahead of the second 10.
  if (!empty() && items_[0].position <= marker.position) {
    std::size_t i = 0;
    while (i + 1 < items_.size() && items_[i + 1].position < marker.position) ++i;
    at = i + 1;
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(marker));
  current_ = at;
}

void CCueList::SelectMarker(std::int32_t number) {
  if (empty()) return;
  if (number < 1) number = 1;
  if (number > count()) number = count();
  current_ = static_cast<std::size_t>(number - 1);
}

void CCueList::DeleteCurrentMarker() {
  if (empty()) return;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(current_));
  // Erasing index 2 of three markers leaves two, so the selection drops to 1. After an earlier
  // erase the successor has already slid into the same index.
  if (current_ >= items_.size()) current_ = items_.empty() ? 0 : items_.size() - 1;
}

void CCueList::SortMarkers() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const MarkerEntry& a, const MarkerEntry& b) { return a.position < b.position; });
}

void CCueList::InsertMarker(std::int32_t position, std::int32_t length,
                            std::optional<std::u16string> label, std::optional<std::u16string> note) {
  MarkerEntry m;
  m.position = NonNegative(position);
  m.length = NonNegative(length);
  m.label = std::move(label);
  m.note = std::move(note);
  // Present but empty, where a default MarkerEntry has no text at all; writers treat the two
  // differently.
  m.text = std::u16string();
  InsertMarkerSorted(std::move(m));
}

std::int32_t CCueList::position() const {
  return empty() ? 0 : static_cast<std::int32_t>(current()->position);
}

void CCueList::set_position(std::int32_t position) {
  if (empty()) return;
  current()->position = NonNegative(position);
  SortMarkers();
}

std::int32_t CCueList::length() const {
  return empty() ? 0 : static_cast<std::int32_t>(current()->length);
}

void CCueList::set_length(std::int32_t length) {
  if (!empty()) current()->length = NonNegative(length);
}

std::u16string CCueList::label() const {
  return empty() ? std::u16string() : current()->label.value_or(std::u16string());
}

void CCueList::set_label(std::optional<std::u16string> label) {
  if (!empty()) current()->label = std::move(label);
}

std::u16string CCueList::note() const {
  return empty() ? std::u16string() : current()->note.value_or(std::u16string());
}

void CCueList::set_note(std::optional<std::u16string> note) {
  if (!empty()) current()->note = std::move(note);
}

std::u16string CCueList::text() const {
  return empty() ? std::u16string() : current()->text.value_or(std::u16string());
}

void CCueList::set_text(std::u16string text) {
  if (!empty()) current()->text = std::move(text);
}

}  // namespace velmora3

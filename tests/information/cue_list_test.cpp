/*
 * Exercises a list of markers ordered by position, together with its one current marker, which is
 * numbered from 1, with 0 meaning that the list is empty. Inserting or appending makes the new
 * marker current, and the property setters act on whichever marker is current, so the order of
 * calls in each test decides what is edited. Moving a marker puts it back in order, while
 * appending leaves the order alone until a sort is asked for.
 */
#include "information/cue_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora3 {
namespace {

// Lists positions in list order, so one comparison checks both content and ordering.
std::vector<std::uint32_t> Positions(const CCueList& list) {
  std::vector<std::uint32_t> out;
  for (const MarkerEntry& m : list.markers()) out.push_back(m.position);
  return out;
}

// The last position given ends up current, wherever sorting placed it.
CCueList Inserted(std::initializer_list<std::int32_t> positions) {
  CCueList list;
  for (std::int32_t p : positions) list.InsertMarker(p, 0, std::nullopt, u"");
  return list;
}

TEST(CueListTest, EmptyListAnswersZeroAndIgnoresEdits) {
  CCueList list;
  list.DeleteCurrentMarker();
  list.SelectMarker(3);
  list.set_position(5);
  list.set_length(5);
  list.set_label(u"x");
  list.set_note(u"x");
  list.set_text(u"x");
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.current_number(), 0);
  EXPECT_EQ(list.current(), nullptr);
  EXPECT_EQ(list.position(), 0);
  EXPECT_EQ(list.length(), 0);
  EXPECT_EQ(list.label(), u"");
  EXPECT_EQ(list.note(), u"");
  EXPECT_EQ(list.text(), u"");
}

// 100 goes before 300, then 200 goes between them, so the current number is 2 and not 3.
TEST(CueListTest, SortedInsertKeepsOrderAndSelectsTheNewMarker) {
  CCueList list = Inserted({300, 100, 200});
  EXPECT_EQ(Positions(list), (std::vector<std::uint32_t>{100, 200, 300}));
  EXPECT_EQ(list.current_number(), 2);
  EXPECT_EQ(list.position(), 200);
}

// With "first" at the head and "second" behind it, "third" goes in directly after the head. Equal
// positions therefore do not stay in order of insertion.
TEST(CueListTest, EqualToTheHeadGoesAfterTheHeadBeforeOtherEquals) {
  CCueList list;
  list.InsertMarker(100, 0, u"first", std::nullopt);
  list.InsertMarker(100, 0, u"second", std::nullopt);
  EXPECT_EQ(list.current_number(), 2);
  list.InsertMarker(100, 0, u"third", std::nullopt);
  EXPECT_EQ(list.current_number(), 2);
  std::vector<std::u16string> labels;
  for (const auto& m : list.markers()) labels.push_back(*m.label);
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"first", u"third", u"second"}));
}

// Read as signed, 0x90000000 would be negative and sort before 5.
TEST(CueListTest, PositionsCompareUnsigned) {
  CCueList list;
  MarkerEntry high;
  high.position = 0x90000000u;
  list.InsertMarkerSorted(high);
  list.InsertMarker(5, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(Positions(list), (std::vector<std::uint32_t>{5, 0x90000000u}));
}

TEST(CueListTest, SelectClampsToTheList) {
  CCueList list = Inserted({100, 200, 300});
  const struct {
    std::int32_t put;
    std::int32_t number;
  } cases[] = {{0, 1}, {-7, 1}, {2, 2}, {3, 3}, {99, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.put);
    list.SelectMarker(c.put);
    EXPECT_EQ(list.current_number(), c.number);
    // Positions are 100 times the marker number, which confirms that the number and the selected
    // entry agree.
    EXPECT_EQ(list.position(), c.number * 100);
  }
}

// Deleting 200 leaves number 2 in place, now naming 300. Deleting 300 leaves nothing behind it, so
// the selection steps back to 100.
TEST(CueListTest, DeleteSelectsTheFollowerOrTheLast) {
  CCueList list = Inserted({100, 200, 300});
  list.SelectMarker(2);
  list.DeleteCurrentMarker();
  EXPECT_EQ(list.current_number(), 2);
  EXPECT_EQ(list.position(), 300);
  list.DeleteCurrentMarker();  // the last: its predecessor becomes current
  EXPECT_EQ(list.current_number(), 1);
  EXPECT_EQ(list.position(), 100);
  list.DeleteCurrentMarker();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.current_number(), 0);
  list.DeleteCurrentMarker();
  EXPECT_EQ(list.count(), 0);
}

// The selection stays with the place, not the marker: once "a" moves from 100 to 300, number 1 is
// "b", and the next edit changes "b".
TEST(CueListTest, MovingAMarkerKeepsTheSelectedPlace) {
  CCueList list;
  list.InsertMarker(100, 0, u"a", std::nullopt);
  list.InsertMarker(200, 0, u"b", std::nullopt);
  list.SelectMarker(1);
  list.set_position(300);
  EXPECT_EQ(Positions(list), (std::vector<std::uint32_t>{200, 300}));
  EXPECT_EQ(list.current_number(), 1);
  EXPECT_EQ(list.label(), u"b");
  list.set_position(-5);  // negative positions become 0
  EXPECT_EQ(list.position(), 0);
}

// Both 10s come first as y, w and both 30s follow as x, z, each pair in the order it was appended.
TEST(CueListTest, SortIsStable) {
  CCueList list;
  for (auto [pos, label] : {std::pair{30u, u"x"}, std::pair{10u, u"y"}, std::pair{30u, u"z"},
                            std::pair{10u, u"w"}}) {
    MarkerEntry m;
    m.position = pos;
    m.label = label;
    list.AppendMarker(m);
  }
  list.SortMarkers();
  std::u16string order;
  for (const auto& m : list.markers()) order += *m.label;
  EXPECT_EQ(order, u"ywxz");
}

// With marker 1 current, 9 lands second although its position is larger than those after it.
TEST(CueListTest, AppendGoesAfterTheCurrentMarker) {
  CCueList list;
  MarkerEntry m;
  for (std::uint32_t p : {1u, 2u, 3u}) {
    m.position = p;
    list.AppendMarker(m);
  }
  list.SelectMarker(1);
  m.position = 9;
  list.AppendMarker(m);
  EXPECT_EQ(Positions(list), (std::vector<std::uint32_t>{1, 9, 2, 3}));
  EXPECT_EQ(list.current_number(), 2);
  list.ClearMarkers();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.current_number(), 0);
}

// An absent string and an empty one stay distinct in the entry, though the getter returns an empty
// string for both. Negative lengths are stored as 0.
TEST(CueListTest, InsertedMarkersCarryClientStringsAndAPresentEmptyText) {
  CCueList list;
  list.InsertMarker(10, -3, std::nullopt, u"n");
  const MarkerEntry& m = *list.current();
  EXPECT_FALSE(m.label.has_value());
  EXPECT_EQ(m.note, u"n");
  EXPECT_EQ(m.text, u"");
  EXPECT_EQ(m.length, 0u);
  list.set_note(std::nullopt);
  EXPECT_FALSE(list.current()->note.has_value());
  EXPECT_EQ(list.note(), u"");
  list.set_length(-1);
  EXPECT_EQ(list.length(), 0);
  list.set_length(44);
  EXPECT_EQ(list.length(), 44);
}

}  // namespace
}  // namespace velmora3

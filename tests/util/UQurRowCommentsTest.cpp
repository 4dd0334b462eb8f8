/*
 * Exercises an index from sheet rows to the numbers of the drawings in them. Build adds drawings
 * in number order, and lookups then read each row's list back. Deleting a drawing also renumbers
 * the later ones in every row, so the tests check all rows after a deletion, first on small traced
 * cases and then against a model rebuilt from scratch.
 */
#include "util/UQurRowComments.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using Positions = std::vector<int32_t>;

// The drawings of a sheet by row: drawing i sits in row Rows[i].
TRowComments Build(const std::vector<int32_t>& rows) {
  TRowComments index;
  for (size_t i = 0; i < rows.size(); ++i) index.Add(rows[i], static_cast<int32_t>(i));
  return index;
}

TEST(TRowComments, EntriesStaySortedByRowWithPositionsInAddOrder) {
  // Row 7 stands at places 0, 2 and 6 of this list, so those become its positions; the seven adds
  // share four entries.
  TRowComments index = Build({7, 2, 7, 40, 2, -1, 7});
  ASSERT_EQ(index.Count(), 4);
  const int32_t rows[] = {-1, 2, 7, 40};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(index[i].Row, rows[i]);
  EXPECT_EQ(index.GetItems(7).Positions, (Positions{0, 2, 6}));
  EXPECT_EQ(index.GetItems(2).Positions, (Positions{1, 4}));
  EXPECT_EQ(index.GetItems(-1).Positions, (Positions{5}));
  EXPECT_EQ(index.GetItems(40).Count(), 1);
}

TEST(TRowComments, FindGivesTheIndexOrTheInsertionPoint) {
  TRowComments index = Build({10, 20, 30});
  const struct {
    int32_t Row;
    bool Found;
    int32_t Index;
  } cases[] = {{10, true, 0}, {20, true, 1}, {30, true, 2}, {5, false, 0}, {15, false, 1}, {25, false, 2}, {99, false, 3}};
  for (const auto& c : cases) {
    // No valid answer is -7, so this shows that Find writes the index even when it returns false.
    int32_t i = -7;
    EXPECT_EQ(index.Find(c.Row, i), c.Found) << c.Row;
    EXPECT_EQ(i, c.Index) << c.Row;
  }
  TRowComments empty;
  int32_t i = -7;
  EXPECT_FALSE(empty.Find(3, i));
  EXPECT_EQ(i, 0);
}

TEST(TRowComments, RowsWithoutItemsGiveTheSharedEmptySlot) {
  TRowComments index = Build({4});
  const TCommentRowPos& none = index.GetItems(5);
  // Addresses are compared because an equal but separate empty entry would not prove that the slot
  // is shared.
  EXPECT_EQ(&none, &TRowComments::EmptySlot);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(&TRowComments().GetItems(4), &TRowComments::EmptySlot);
}

TEST(TRowComments, DeleteLowersEveryLaterPositionInAllRows) {
  // Drawings 0..6 in rows 1, 3, 1, 2, 3, 1, 2.
  TRowComments index = Build({1, 3, 1, 2, 3, 1, 2});
  // The second argument is a place in the row's list, not a drawing number: row 1 holds 0, 2, 5,
  // so place 1 is drawing 2. Then 5 becomes 4, row 2 goes from 3, 6 to 2, 5, and row 3 from 1, 4
  // to 1, 3.
  index.Delete(1, 1);  // drawing 2
  EXPECT_EQ(index.GetItems(1).Positions, (Positions{0, 4}));
  EXPECT_EQ(index.GetItems(2).Positions, (Positions{2, 5}));
  EXPECT_EQ(index.GetItems(3).Positions, (Positions{1, 3}));

  index.Delete(3, 0);  // drawing 1
  EXPECT_EQ(index.GetItems(1).Positions, (Positions{0, 3}));
  EXPECT_EQ(index.GetItems(2).Positions, (Positions{1, 4}));
  EXPECT_EQ(index.GetItems(3).Positions, (Positions{2}));

  // Emptying a row keeps the row's (empty) entry.
  index.Delete(3, 0);
  EXPECT_EQ(index.GetItems(3).Count(), 0);
  EXPECT_EQ(index.GetItems(1).Positions, (Positions{0, 2}));
  EXPECT_EQ(index.GetItems(2).Positions, (Positions{1, 3}));
}

TEST(TRowComments, DeleteOnARowWithoutEntryChangesNothing) {
  TRowComments index = Build({1, 2});
  index.Delete(9, 0);
  EXPECT_EQ(index.GetItems(1).Positions, (Positions{0}));
  EXPECT_EQ(index.GetItems(2).Positions, (Positions{1}));
}

TEST(TRowComments, DeleteOutsideTheRowsListFailsAndChangesNothing) {
  TRowComments index = Build({1, 1, 2});
  // Row 1 has two items, so 2 is the first place past its end.
  for (int32_t col : {-1, 2, 1000}) {
    try {
      index.Delete(1, col);
      FAIL() << col;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "The index \"" + std::to_string(col) + "\" of the property \"aCol\" is not in the range 0-1");
    }
  }
  // A Delete that began renumbering before its range check would show here.
  EXPECT_EQ(index.GetItems(1).Positions, (Positions{0, 1}));
  EXPECT_EQ(index.GetItems(2).Positions, (Positions{2}));
}

// Against a plain model: deleting drawings one by one in random order keeps
// every row's positions equal to the renumbered drawing indexes.
TEST(TRowComments, MatchesARenumberingModel) {
  std::mt19937 rng(12345);
  std::vector<int32_t> rowOf(300);
  for (int32_t& r : rowOf) r = static_cast<int32_t>(rng() % 40);
  TRowComments index = Build(rowOf);
  std::vector<int32_t> alive = rowOf;  // alive[i]: the row of the drawing now numbered i
  while (!alive.empty()) {
    size_t victim = rng() % alive.size();
    int32_t row = alive[victim];
    // Positions in a row ascend, so the victim's place in its row is the number of earlier living
    // drawings there. With alive 5, 3, 5, 5 and victim 3, col becomes 2.
    int32_t col = 0;
    for (size_t i = 0; i < victim; ++i)
      if (alive[i] == row) ++col;
    index.Delete(row, col);
    alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(victim));

    std::map<int32_t, Positions> expected;
    for (size_t i = 0; i < alive.size(); ++i) expected[alive[i]].push_back(static_cast<int32_t>(i));
    for (int32_t r = 0; r < 40; ++r) {
      auto it = expected.find(r);
      // A row with no living drawing must read as an empty list, whether its entry was emptied or
      // never made.
      ASSERT_EQ(index.GetItems(r).Positions, it == expected.end() ? Positions{} : it->second) << "row " << r;
    }
  }
}

}  // namespace
}  // namespace rowvault

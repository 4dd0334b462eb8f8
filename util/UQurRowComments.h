// Per-row index of item positions (the pictures of a sheet grouped by row).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rowvault {

// The positions of the items of one row, in the order they were added.
struct TCommentRowPos {
  int32_t Row = 0;
  std::vector<int32_t> Positions;

  int32_t Count() const { return static_cast<int32_t>(Positions.size()); }
};

class TRowComments {
public:
  // Binary search by row: true with the entry's index when the row has an
  // entry, otherwise false with the index where its entry would go.
  bool Find(int32_t aRow, int32_t& Index) const;
  // Appends aPos to the row's positions, creating the row's entry if needed.
  void Add(int32_t aRow, int32_t aPos);
  // The row's entry, or EmptySlot when the row has none. Valid until the next
  // change of the index.
  const TCommentRowPos& GetItems(int32_t aRow) const;
  // Removes the position at index aCol of the row's list and closes the gap it
  // leaves in the numbering: every larger position of every row drops by one.
  // Nothing happens when the row has no entry; an index outside the row's list
  // fails with the index message.
  void Delete(int32_t aRow, int32_t aCol);

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  // Entry i in row order.
  const TCommentRowPos& operator[](int32_t i) const { return *FList[static_cast<size_t>(i)]; }
  void Clear() { FList.clear(); }

  // Returned for rows without items; shared and never changed.
  static const TCommentRowPos EmptySlot;

private:
  // Entries live on the heap so that inserting a row moves pointers, not lists.
  std::vector<std::unique_ptr<TCommentRowPos>> FList;
};

}  // namespace rowvault

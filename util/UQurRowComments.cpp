/*
 * Keeps a sorted list of row entries, each holding the positions of the items on that row. Add,
 * GetItems and Delete all go through Find, whose binary search needs the rows ascending and
 * unique; Add keeps them so by inserting where Find stopped. Delete also renumbers the positions
 * in the other rows.
 */
#include "util/UQurRowComments.h"

#include "util/UQurMessages.h"

namespace rowvault {

const TCommentRowPos TRowComments::EmptySlot{};

bool TRowComments::Find(int32_t aRow, int32_t& Index) const {
  size_t lo = 0, hi = FList.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int32_t r = FList[mid]->Row;
    if (r == aRow) {
      Index = static_cast<int32_t>(mid);
      return true;
    }
    if (r < aRow) lo = mid + 1;
    else hi = mid;
  }
  // With rows 2, 5 and 9, a search for 6 ends with lo = 2, so inserting there keeps the order.
  Index = static_cast<int32_t>(lo);
  return false;
}

void TRowComments::Add(int32_t aRow, int32_t aPos) {
  int32_t i = 0;
  if (!Find(aRow, i)) {
    auto entry = std::make_unique<TCommentRowPos>();
    entry->Row = aRow;
    FList.insert(FList.begin() + i, std::move(entry));
  }
  FList[static_cast<size_t>(i)]->Positions.push_back(aPos);
}

const TCommentRowPos& TRowComments::GetItems(int32_t aRow) const {
  int32_t i = 0;
  if (!Find(aRow, i)) return EmptySlot;
  return *FList[static_cast<size_t>(i)];
}

void TRowComments::Delete(int32_t aRow, int32_t aCol) {
  int32_t i = 0;
  if (!Find(aRow, i)) return;
  std::vector<int32_t>& positions = FList[static_cast<size_t>(i)]->Positions;
  if (aCol < 0 || aCol >= static_cast<int32_t>(positions.size()))
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{aCol}, std::u16string(u"aCol"), int64_t{0},
                                         static_cast<int64_t>(positions.size()) - 1});
  int32_t removed = positions[static_cast<size_t>(aCol)];
  // The entry stays even when its last position goes, so Count still includes that row.
  positions.erase(positions.begin() + aCol);
  for (const auto& entry : FList)
    for (int32_t& p : entry->Positions)
      if (p > removed) --p;
}

}  // namespace rowvault

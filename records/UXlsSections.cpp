/*
 * Frees a section's BOF and EOF records and adds up their sizes; the base sizes count nothing
 * else, whatever sheet or range is asked for.
 */
#include "records/UXlsSections.h"

namespace rowvault {

void TBaseSection::Clear() {
  FBOF.reset();
  FEOF.reset();
}

uint64_t TBaseSection::BofEofSize() const {
  uint64_t r = 0;
  if (FBOF) r += static_cast<uint64_t>(FBOF->TotalSize());
  if (FEOF) r += static_cast<uint64_t>(FEOF->TotalSize());
  return r;
}

uint64_t TBaseSection::TotalSize() { return BofEofSize(); }

uint64_t TBaseSection::TotalRangeSize(int32_t /*SheetIndex*/, const TXlsCellRange& /*aRange*/) {
  return BofEofSize();
}

}  // namespace rowvault

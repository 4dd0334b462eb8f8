/*
 * Keeps the list of record starts that links the two passes over a drawing. NewPiece and Finish
 * fill it in the first pass, and Write uses it up in the second. Both passes must give the same
 * bytes in the same order, or the sizes noted no longer match what is written.
 */
#include "drawing/UBreakList.h"

#include <algorithm>

#include "util/UQurMessages.h"

namespace rowvault {

void TBreakList::Clear() {
  FBreaks.clear();
  FNext = 0;
  FRemaining = 0;
  FPiece = 0;
  FStarted = false;
  FLayoutFailed = false;
}

void TBreakList::NewPiece(uint16_t aDefaultId, int32_t aEndedSize, bool aForced) {
  if (!FStarted) {
    // The first record.
    FStarted = true;
    Add(UsingLayout() ? FLayout[0].Id : aDefaultId, aEndedSize);
    return;
  }
  if (UsingLayout()) {
    // A forced end at another size than the layout's, or a layout with no records left, drops the
    // layout for the rest of the pass.
    if ((aForced && aEndedSize != FLayout[FPiece].Size) || FPiece + 1 >= FLayout.size()) {
      FLayoutFailed = true;
    } else {
      ++FPiece;
      Add(FLayout[FPiece].Id, aEndedSize);
      return;
    }
  }
  Add(aDefaultId, aEndedSize);
}

void TBreakList::Finish(int32_t aEndedSize) {
  if (UsingLayout() && (FPiece + 1 != FLayout.size() || aEndedSize != FLayout[FPiece].Size)) FLayoutFailed = true;
  // This last break starts no record; it only carries the size of the one before it.
  Add(0, aEndedSize);
}

void TBreakList::StartNextRecord(TOle2File& DataStream) {
  // Record k has the id of break k and the size given at break k + 1.
  if (FNext + 1 >= FBreaks.size()) RaiseMsg(msg::ErrLogical);
  const TBreak& b = FBreaks[FNext];
  const int32_t size = FBreaks[FNext + 1].Size;
  if (size < 0 || size > 8224) RaiseMsg(msg::ErrLogical);
  DataStream.Write16(b.Id);
  DataStream.Write16(static_cast<uint16_t>(size));
  FRemaining = size;
  ++FNext;
}

void TBreakList::Write(TOle2File& DataStream, const void* aData, size_t aCount) {
  const uint8_t* p = static_cast<const uint8_t*>(aData);
  while (aCount > 0) {
    // A record of size 0 leaves nothing to fill, so the loop goes straight on to the next one.
    if (FRemaining == 0) {
      StartNextRecord(DataStream);
      continue;
    }
    const size_t n = std::min<size_t>(aCount, static_cast<size_t>(FRemaining));
    DataStream.WriteMem(p, static_cast<int64_t>(n));
    p += n;
    aCount -= n;
    FRemaining -= static_cast<int64_t>(n);
  }
}

void TBreakList::CheckAtRecordEnd() const {
  if (FRemaining != 0) RaiseMsg(msg::ErrLogical);
}

}  // namespace rowvault

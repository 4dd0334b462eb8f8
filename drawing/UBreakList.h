// Where the BIFF records go when an Escher tree is written: the first pass over
// the tree records each record start (its id and the size of the record before
// it), the second writes a BIFF header at each of those places.
#pragma once

#include <cstdint>
#include <vector>

#include "ole2/UOle2Impl.h"

namespace rowvault {

class TBreakList {
public:
  struct TBreak {
    uint16_t Id;
    int32_t Size;
  };

  // Clears the breaks; a layout stays.
  void Clear();
  // A new record of id aId starts here; aSize is the size of the record that ends here.
  void Add(uint16_t aId, int32_t aSize) { FBreaks.push_back({aId, aSize}); }
  size_t Count() const { return FBreaks.size(); }

  // The BIFF records the content was read from (id and body size each): while
  // they still fit it, the first pass puts the content back into records of the
  // same ids and sizes, so that an unchanged drawing is written as it was read.
  void SetLayout(std::vector<TBreak> aLayout) { FLayout = std::move(aLayout); }
  void DropLayout() { FLayout.clear(); }
  bool UsingLayout() const { return !FLayout.empty() && !FLayoutFailed; }
  bool LayoutFailed() const { return FLayoutFailed; }
  // Bytes that fit the current record.
  int32_t Limit() const { return UsingLayout() ? FLayout[FPiece].Size : 8224; }
  // A new record because the current one is full (aDefaultId CONTINUE) or must
  // end here (the next drawing record); aEndedSize is the size of the one ending.
  void NewPiece(uint16_t aDefaultId, int32_t aEndedSize, bool aForced);
  // The end of the first pass.
  void Finish(int32_t aEndedSize);

  // Second pass: writes bytes, with a record header before each record.
  void Write(TOle2File& DataStream, const void* aData, size_t aCount);
  // Client records go between two drawing records: only at a record's end.
  void CheckAtRecordEnd() const;

private:
  void StartNextRecord(TOle2File& DataStream);

  std::vector<TBreak> FBreaks;
  std::vector<TBreak> FLayout;
  size_t FPiece = 0;  // the layout's record being filled
  bool FStarted = false;
  bool FLayoutFailed = false;
  size_t FNext = 0;        // the next record to start
  int64_t FRemaining = 0;  // body bytes left in the current record
};

}  // namespace rowvault

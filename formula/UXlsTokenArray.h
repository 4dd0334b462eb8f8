// The one walker over BIFF8 parsed-expression tokens: it moves the references
// of a formula in place when rows, columns or sheets are inserted, deleted or
// copied, and when a shared formula is given to one cell.
#pragma once

#include <cstdint>
#include <span>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

// Data[atPos..afPos) holds the tokens; what follows (array constants) is never
// touched. A token the walker does not know, or one that runs past afPos or past
// the data, raises ETokenException with its id (0 past the data); the bytes
// before it may already be rewritten. A reference pushed off the sheet or into a
// deleted block becomes its error twin and the walk goes on.

// Insertion (offset > 0), deletion (offset < 0) at InsRowPos / InsColPos of
// sheet SheetInfo.InsSheet, and copying: relative parts (every part when
// AllowedAbsolute is false) get CopyRowOffset / CopyColOffset.
void UXlsTokenArray_ArrangeInsertRowsAndCols(std::span<uint8_t> Data, int32_t atPos, int32_t afPos,
                                             int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                             int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                             const TSheetInfo& SheetInfo, bool AllowedAbsolute);
// The walk of a move by nothing, which reads and never writes: false where any
// arrangement would raise whatever it moves (an unknown or cut-short token, a
// sheet reference SheetInfo.GetSheet refuses), or where the tokens hold ptgExp
// or ptgTbl.
bool UXlsTokenArray_Walkable(std::span<const uint8_t> Data, int32_t atPos, int32_t afPos,
                             const TSheetInfo& SheetInfo);
// While one lives on this thread, the walk above runs on a copy of the
// tokens: it raises where the real walk would and changes nothing. A reshape
// checks every formula so before it changes the first one.
class TTokenWalkCheck {
 public:
  TTokenWalkCheck();
  ~TTokenWalkCheck();
  TTokenWalkCheck(const TTokenWalkCheck&) = delete;
  TTokenWalkCheck& operator=(const TTokenWalkCheck&) = delete;
};
// A formula copied together with its sheet: references to SheetInfo.FormulaSheet
// are made to point at SheetInfo.InsSheet, and so are its sheet's names.
void UXlsTokenArray_ArrangeInsertSheets(std::span<uint8_t> Data, int32_t atPos, int32_t afPos,
                                        const TSheetInfo& SheetInfo);
// The relative tokens of a shared formula become the absolute tokens of the cell
// at (SharedRow, SharedCol).
void UXlsTokenArray_ArrangeSharedFormulas(std::span<uint8_t> Data, int32_t atPos, int32_t afPos, int32_t SharedRow,
                                          int32_t SharedCol);
// Turns a reference id into its error twin (an error id stays); any other id
// raises ETokenException.
void CreateInvalidRef(uint8_t& Token);

}  // namespace rowvault

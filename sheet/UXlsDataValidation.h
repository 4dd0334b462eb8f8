// Data validation: the DV records that follow a sheet's DVAL record, one per
// rule, each holding its texts, its two condition formulas and the cell ranges
// it applies to. They stay among the sheet's records in their place; the
// ranges and the formulas' references follow rows and columns as a
// conditional format's do, so that a rule keeps applying to the same cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/UXlsBaseRecords.h"
#include "sheet/UXlsRangeRecords.h"

namespace rowvault {

inline constexpr uint16_t xlr_DV = 0x01BE;

// DV (0x01BE): flags (4), four strings (prompt title, error title, prompt,
// error; a 16-bit count, a flags byte, the characters), two formulas (a 16-bit
// token size, 2 unused bytes, the tokens), then a 16-bit count and that many
// 8-byte ranges (first row, last row, first column, last column).
class TDVRecord : public TRecordOf<TDVRecord> {
public:
  using TRecordOf::TRecordOf;

  // False for a body whose parts do not add up to its size, or one continued
  // in CONTINUE records: nothing here reads or moves such a rule.
  bool Readable() const;
  // The ranges in record order (none when not readable).
  std::vector<TExcelRange> Ranges() const;

  // Rows (columns) inserted (positive counts) or deleted (negative) at the
  // position: the ranges shift, clamped, and the formulas' references move.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  // aCount copies of First..Last inserted before Dest: the shift, then the
  // ranges that touch the source grow over the copies or get copies.
  void InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                               int32_t aCount, int32_t Dest);
  // Ranges inside the deleted rows (columns) go; the rest shift.
  void DeleteRowsOrCols(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo);

private:
  struct TLayout {
    size_t Formula1 = 0, Cce1 = 0, Formula2 = 0, Cce2 = 0, RangesAt = 0;
  };
  bool Layout(TLayout& L) const;
  // The operation on the ranges, and a shift of the formulas when the counts
  // are not 0; the body is rebuilt once, after both succeeded.
  template <class TOnRanges>
  void Change(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount, const TSheetInfo& SheetInfo,
              TOnRanges&& OnRanges);
};

}  // namespace rowvault

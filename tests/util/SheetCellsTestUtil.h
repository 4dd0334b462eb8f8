// The used part of the active sheet of a file object as one text, for tests
// that compare whole sheets: a line per row, "|" between cells; text as it
// stands, numbers as #N, booleans as ?TRUE / ?FALSE, dates as @N.
#pragma once

#include <cstdio>
#include <string>

#include "adapter/UExcelAdapter.h"
#include "util/UQurMessages.h"

namespace rowvault {

inline std::string SheetCells(TExcelFile& f) {
  std::string s;
  for (int32_t r = 1; r <= f.MaxRow(); ++r) {
    if (r > 1) s += '\n';
    for (int32_t c = 1; c <= f.MaxCol(); ++c) {
      if (c > 1) s += '|';
      const TVariant v = f.GetCellValue(r, c);
      char num[64];
      switch (v.Type()) {
        case TVarType::Text: s += Utf16ToUtf8(v.AsText()); break;
        case TVarType::Boolean: s += v.ToDouble() != 0 ? "?TRUE" : "?FALSE"; break;
        case TVarType::Empty: break;
        default:
          std::snprintf(num, sizeof num, "%s%.15g", v.Type() == TVarType::Date ? "@" : "#", v.ToDouble());
          s += num;
      }
    }
  }
  return s;
}

}  // namespace rowvault

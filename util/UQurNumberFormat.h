// Cell values as a spreadsheet shows them: a value and the number format text of
// its cell format (#,##0.00;[Red]-#,##0.00, dd/mm/yyyy, [h]:mm ...) give the
// displayed text, a colour the format may name, and whether it shows a date or a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/UQurFormatSettings.h"
#include "util/UQurVariant.h"

namespace rowvault {

// The condition of one format section.
struct TResultCondition {
  bool SupressNeg = false;      // the section shows its value without minus sign
  bool SupressNegComp = false;  // the same for values that fall through to the next section
  bool Complement = false;      // the condition did not hold
  bool Assigned = false;        // the section has a condition
};

// Colours are 0x00BBGGRR; Color is changed only when the format names one.
// FormatSettings null: the user's locale. Never throws.
std::u16string XlsFormatValueEx(const TVariant& V, std::u16string_view Format, bool Dates1904, uint32_t& Color,
                                bool& HasDate, bool& HasTime, const TFormatSettings* FormatSettings = nullptr);
std::u16string XlsFormatValue1904(const TVariant& V, std::u16string_view Format, bool Dates1904, uint32_t& Color,
                                  const TFormatSettings* FormatSettings = nullptr);

}  // namespace rowvault

// The number formatter that number format rendering hands its digit codes to.
#pragma once

#include <string>
#include <string_view>

#include "util/UQurFormatSettings.h"

namespace rowvault {

// Appends Value formatted by number codes:
//   0           a digit, shown even as a leading or trailing zero
//   #           a digit shown only when significant
//   .           the first one: the locale's decimal separator
//   ,           between integer digits: digits grouped by three with the
//               locale's thousands separator; after the last digit: the value
//               divided by 1000 for each
//   E+ E- e+ e- scientific notation; E- shows the exponent's sign only when
//               it is negative
//   \x          the character x as it stands; any other character is copied.
// Digits are rounded half away from zero on the value's 15 significant digits,
// as spreadsheets show them. Codes without digit placeholders give only their
// literal characters.
void FormatNumberCodes(std::u16string_view Codes, double Value, const TFormatSettings& Settings,
                       std::u16string& Out);

}  // namespace rowvault

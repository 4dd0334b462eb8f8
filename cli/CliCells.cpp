/*
 * Converts cell addresses, numbers and texts between their in-memory and one-line text forms, and
 * opens workbooks for the cell commands. Rows and columns count from 0 in code and from 1 in text,
 * so the address functions shift by one. The parsers answer bad input with false and leave their
 * outputs untouched. Opening a workbook joins the shared password, input and save helpers in a
 * fixed order around the load.
 */
#include "cli/CliCells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliPassword.h"
#include "util/UQurMessages.h"

namespace rowvault::cli {

std::string CellAddress(int32_t Row, int32_t Col) {
  return Utf16ToUtf8(EncodeColumn(Col + 1)) + std::to_string(int64_t{Row} + 1);
}

namespace {
constexpr int64_t kCap = 10'000'000;  // far past the sheet, far below overflow

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool ParseColumnLetters(std::string_view Text, int32_t& Col) {
  if (Text.empty()) return false;
  int64_t col = 0;
  for (char c : Text) {
    if (!IsLetter(c)) return false;
    if (c >= 'a') c = static_cast<char>(c - 'a' + 'A');
    // Capping at every step keeps letters of any length in range: the largest value before the cap
    // is 260,000,026. For "iv", 9 * 26 + 22 = 256, returned as column 255.
    col = std::min(kCap, col * 26 + (c - 'A' + 1));
  }
  Col = static_cast<int32_t>(col - 1);
  return true;
}

bool ParseCellAddress(std::string_view Text, int32_t& Row, int32_t& Col) {
  size_t letters = 0;
  while (letters < Text.size() && IsLetter(Text[letters])) ++letters;
  int64_t row = 0;
  for (size_t i = letters; i < Text.size(); ++i) {
    if (Text[i] < '0' || Text[i] > '9') return false;
    row = std::min(kCap, row * 10 + (Text[i] - '0'));
  }
  // Rows start at 1 in text, so row 0 is refused along with missing digits. The column is parsed
  // last, so Row and Col change only on success; "b12" gives 11 and 1.
  if (letters == Text.size() || row == 0 || !ParseColumnLetters(Text.substr(0, letters), Col)) return false;
  Row = static_cast<int32_t>(row - 1);
  return true;
}

std::string FormatNumber(double Value) {
  if (std::isnan(Value)) return "NaN";
  if (std::isinf(Value)) return Value < 0 ? "-Infinity" : "Infinity";
  // Zero is handled apart because -0.0 < 0 is false, so the sign test below would lose its minus.
  if (Value == 0) return std::signbit(Value) ? "-0" : "0";
  // The shortest digits that read back as Value, then laid out by magnitude.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific);
  const std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // The copy gives atoi the terminating null that the view lacks; "+03" reads as 3.
  const int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // Value = 0.digits x 10^n
  std::string out = Value < 0 ? "-" : "";
  // No digit lies right of the point: 1500 has digits "15" and n = 4, so two zeros are added.
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.00125 has digits "125" and n = -2, so two zeros go between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

bool ParseNumber(std::string_view Text, double& Value) {
  if (!Text.empty() && Text[0] == '+') Text.remove_prefix(1);
  if (Text.empty() || !(Text[0] == '-' || Text[0] == '.' || (Text[0] >= '0' && Text[0] <= '9'))) return false;
  double v = 0;
  const auto res = std::from_chars(Text.data(), Text.data() + Text.size(), v, std::chars_format::general);
  // from_chars stops quietly at trailing text, as in "1.5x", and accepts "-inf", so both the end
  // position and finiteness are checked.
  if (res.ec != std::errc() || res.ptr != Text.data() + Text.size() || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

std::string EscapeField(std::u16string_view Text) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char* esc = nullptr;
    switch (Text[i]) {
      case u'\\': esc = "\\\\"; break;
      case u'\t': esc = "\\t"; break;
      case u'\r': esc = "\\r"; break;
      case u'\n': esc = "\\n"; break;
      default: continue;
    }
    // Runs are cut only at ASCII characters, so a surrogate pair is converted in one piece.
    out += Utf16ToUtf8(Text.substr(start, i - start));
    out += esc;
    start = i + 1;
  }
  out += Utf16ToUtf8(Text.substr(start));
  return out;
}

// Comparing single bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
// above and never match an escaped one.
void AppendEscaped(std::string& Out, std::string_view Utf8) {
  size_t start = 0;
  for (size_t i = 0; i < Utf8.size(); ++i) {
    const char* esc = nullptr;
    switch (Utf8[i]) {
      case '\\': esc = "\\\\"; break;
      case '\t': esc = "\\t"; break;
      case '\r': esc = "\\r"; break;
      case '\n': esc = "\\n"; break;
      default: continue;
    }
    Out.append(Utf8, start, i - start);
    Out += esc;
    start = i + 1;
  }
  Out.append(Utf8, start);
}

std::unique_ptr<TOpenWorkbook> OpenWorkbookFile(const std::string& FileName, bool ReadOnly) {
  auto wb = std::make_unique<TOpenWorkbook>();
  // File gets a pointer to the adapter beside it. The struct lives on the heap, so that address
  // holds when the unique_ptr is moved.
  wb->File = std::make_unique<TXLSFile>(&wb->Adapter, true);
  wb->File->Connect();
  wb->File->SetReadOnlyLoad(ReadOnly);
  if (FileName.empty()) wb->File->NewFile(1);
  else {
    UsePasswordOptions(*wb->File);
    OpenWorkbookArg(*wb->File, FileName);
  }
  UseSaveOptions(*wb->File);
  wb->File->SetActiveSheet(1);
  return wb;
}

}  // namespace rowvault::cli

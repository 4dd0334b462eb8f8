#include "styles/UXlsDates.h"

#include "util/UQurDateTime.h"

#include <cmath>
#include <vector>

namespace rowvault {

namespace {

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t MonthDays(int32_t y, int32_t m) {
  static constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Serial 1 of the 1900 system is 1900-01-01; from 1900-03-01 on the serials
// count one more, for the 29 February that 1900 did not have.
const int64_t Epoch1900 = DaysFromCivil(1899, 12, 31);
const int64_t Epoch1900March = DaysFromCivil(1899, 12, 30);
const int64_t Epoch1904 = DaysFromCivil(1904, 1, 1);
const int64_t LastDay = DaysFromCivil(9999, 12, 31);

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool DateToSerial(const TDateParts& p, bool Dates1904, double& Serial) {
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59) return false;
  const double time = (p.Hour * 3600.0 + p.Minute * 60.0 + p.Second) / 86400.0;
  if (p.Year == 0 && p.Month == 0 && p.Day == 0) {
    Serial = time;
    return true;
  }
  if (p.Year < (Dates1904 ? 1904 : 1900) || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > MonthDays(p.Year, p.Month))
    return false;
  const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day);
  const int64_t serial = Dates1904 ? days - Epoch1904
                         : (p.Year == 1900 && p.Month <= 2) ? days - Epoch1900
                                                            : days - Epoch1900March;
  Serial = static_cast<double>(serial) + time;
  return true;
}

bool SerialToDate(double Serial, bool Dates1904, TDateParts& p) {
  if (!std::isfinite(Serial) || Serial < 0) return false;
  const double seconds = std::round(Serial * 86400.0);
  if (seconds / 86400.0 > static_cast<double>(LastDay - (Dates1904 ? Epoch1904 : Epoch1900March))) return false;
  const int64_t total = static_cast<int64_t>(seconds);
  const int64_t days = total / 86400, rest = total % 86400;
  p = TDateParts();
  p.Hour = static_cast<int32_t>(rest / 3600);
  p.Minute = static_cast<int32_t>(rest / 60 % 60);
  p.Second = static_cast<int32_t>(rest % 60);
  if (Dates1904) {
    CivilFromDays(days + Epoch1904, p.Year, p.Month, p.Day);
  } else if (days == 0) {
    // 1900-01-00: a time of day alone.
  } else if (days == 60) {
    p.Year = 1900, p.Month = 2, p.Day = 29;
  } else {
    CivilFromDays(days + (days < 60 ? Epoch1900 : Epoch1900March), p.Year, p.Month, p.Day);
  }
  return true;
}

TDateKind FormatDateKind(std::u16string_view Format) {
  // The code letters in order, one per run (yyyy is one y).
  std::vector<char16_t> codes;
  bool time = false;
  for (size_t i = 0; i < Format.size(); ++i) {
    const char16_t c = Lower(Format[i]);
    if (c == u';') break;
    if (c == u'"') {
      const size_t end = Format.find(u'"', i + 1);
      if (end == std::u16string_view::npos) break;
      i = end;
    } else if (c == u'\\' || c == u'_' || c == u'*') {
      ++i;
    } else if (c == u'[') {
      const size_t end = Format.find(u']', i + 1);
      if (end == std::u16string_view::npos) break;
      bool elapsed = end > i + 1;
      for (size_t k = i + 1; k < end; ++k) {
        const char16_t e = Lower(Format[k]);
        if (e != u'h' && e != u'm' && e != u's') elapsed = false;
      }
      if (elapsed) {
        time = true;
        codes.push_back(u'h');  // minutes may follow an elapsed count
      }
      i = end;
    } else if (c == u'a' && i + 2 < Format.size() && Format[i + 1] == u'/' && Lower(Format[i + 2]) == u'p') {
      time = true;
      i += 2;
    } else if (c == u'a' && i + 4 < Format.size() && Lower(Format[i + 1]) == u'm' && Format[i + 2] == u'/' &&
               Lower(Format[i + 3]) == u'p' && Lower(Format[i + 4]) == u'm') {
      time = true;
      i += 4;
    } else if (c == u'y' || c == u'd' || c == u'm' || c == u'h' || c == u's') {
      if (codes.empty() || codes.back() != c || (i > 0 && Lower(Format[i - 1]) != c)) codes.push_back(c);
    }
  }
  bool date = false;
  for (size_t k = 0; k < codes.size(); ++k) {
    const char16_t c = codes[k];
    if (c == u'y' || c == u'd') date = true;
    else if (c == u'h' || c == u's') time = true;
    else if (c == u'm') {
      const bool minutes = (k > 0 && codes[k - 1] == u'h') || (k + 1 < codes.size() && codes[k + 1] == u's');
      (minutes ? time : date) = true;
    }
  }
  return static_cast<TDateKind>((date ? dkDate : 0) | (time ? dkTime : 0));
}

}  // namespace rowvault

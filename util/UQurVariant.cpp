/*
 * Converts, compares and prints variants by switching on the type tag, which decides whether the
 * integer, the double or the text member is read. Currency shares the integer member, scaled, and
 * is divided only when converted to a double.
 */
#include "util/UQurVariant.h"

#include <cmath>
#include <charconv>

#include "util/UQurMessages.h"

namespace rowvault {

double TVariant::ToDouble() const {
  switch (FType) {
    case TVarType::Boolean:
    case TVarType::Integer:
      return static_cast<double>(FInt);
    case TVarType::Currency:
      // A stored 12345 gives 1.2345.
      return static_cast<double>(FInt) / 10000.0;
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
      return FDouble;
    default:
      return 0;
  }
}

bool TVariant::operator==(const TVariant& o) const {
  // Kinds are not converted, so integer 1 and double 1.0 differ.
  if (FType != o.FType) return false;
  switch (FType) {
    case TVarType::Empty:
    case TVarType::Null:
      return true;
    case TVarType::Text:
      return FText == o.FText;
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
      return FDouble == o.FDouble;
    default:
      return FInt == o.FInt;
  }
}

namespace {
std::u16string FormatDouble(double d) {
  if (std::isnan(d)) return u"NAN";
  if (std::isinf(d)) return d > 0 ? u"INF" : u"-INF";
  // As printf's %.15G, without its locale and its cost.
  char buf[40];
  // Fifteen digits hide binary noise: 0.1 + 0.2 prints as 0.3. The longest result is well under 40
  // characters.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  std::u16string result(buf, r.ptr);
  for (char16_t& c : result)
    if (c == u'e') c = u'E';
  return result;
}
}  // namespace

std::u16string VariantToString(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::Empty:
    case TVarType::Null:
      return std::u16string();
    case TVarType::Text:
      return v.AsText();
    case TVarType::Boolean:
      return v.AsBool() ? msg::TrueText : msg::FalseText;
    case TVarType::Integer:
    case TVarType::Error:
      // Printed from the integer, not through a double, so values beyond 15 digits keep them all.
      return Utf8ToUtf16(std::to_string(v.AsInt()));
    case TVarType::Currency:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
      return FormatDouble(v.ToDouble());
  }
  return std::u16string();
}

}  // namespace rowvault

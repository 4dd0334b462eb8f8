// The variant through which cell values travel: empty, null, text, boolean,
// integer, single, double, currency, date or error.
#pragma once

#include <cstdint>
#include <string>

namespace rowvault {

enum class TVarType : uint8_t { Empty, Null, Text, Boolean, Integer, Single, Double, Currency, Date, Error };

class TVariant {
public:
  TVariant() = default;
  static TVariant Null() { return TVariant(TVarType::Null); }
  TVariant(std::u16string s) : FType(TVarType::Text), FText(std::move(s)) {}
  TVariant(const char16_t* s) : FType(TVarType::Text), FText(s) {}
  TVariant(bool b) : FType(TVarType::Boolean), FInt(b ? 1 : 0) {}
  TVariant(int32_t i) : FType(TVarType::Integer), FInt(i) {}
  TVariant(int64_t i) : FType(TVarType::Integer), FInt(i) {}
  TVariant(float f) : FType(TVarType::Single), FDouble(f) {}
  TVariant(double d) : FType(TVarType::Double), FDouble(d) {}
  // Currency is a 64-bit integer scaled by 10,000.
  static TVariant Currency(int64_t scaled) { TVariant v(TVarType::Currency); v.FInt = scaled; return v; }
  static TVariant Date(double d) { TVariant v(TVarType::Date); v.FDouble = d; return v; }
  // An error value carries its status code.
  static TVariant Error(int32_t code) { TVariant v(TVarType::Error); v.FInt = code; return v; }

  TVarType Type() const { return FType; }
  bool IsEmpty() const { return FType == TVarType::Empty; }
  bool IsNull() const { return FType == TVarType::Null; }
  bool IsText() const { return FType == TVarType::Text; }

  const std::u16string& AsText() const { return FText; }
  // Makes this a text and hands over its string to be filled in place: a value
  // reused for many texts keeps its room.
  std::u16string& TextToFill() {
    FType = TVarType::Text;
    return FText;
  }
  bool AsBool() const { return FInt != 0; }
  int64_t AsInt() const { return FInt; }
  int64_t AsCurrencyScaled() const { return FInt; }
  double AsDouble() const { return FDouble; }
  // Any numeric kind as a double (currency unscaled); 0 for other kinds.
  double ToDouble() const;

  bool operator==(const TVariant& o) const;

private:
  explicit TVariant(TVarType t) : FType(t) {}
  TVarType FType = TVarType::Empty;
  int64_t FInt = 0;
  double FDouble = 0;
  std::u16string FText;
};

// A cell as the access layer and the cell store exchange it: the value, the cell
// format index (-1: not given on input, no cell on output) and whether the cell
// holds a formula.
struct TXlsCellValue {
  TVariant Value;
  int32_t XF = -1;
  bool IsFormula = false;
};

// The text of a variant; empty and null give an empty text. Numbers print with up
// to 15 significant digits and "." as decimal point; booleans as "TRUE"/"FALSE".
std::u16string VariantToString(const TVariant& v);

}  // namespace rowvault

// The values a formula computes with: number, text, boolean, error, empty, an
// array of values, or a reference (one or more areas of a sheet or sheet
// range). Values copy cheaply: arrays and area lists are shared and never
// change once made.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rowvault {

// The error values with their BIFF8 codes.
enum class TEvalErr : uint8_t { Null = 0x00, Div0 = 0x07, Value = 0x0F, Ref = 0x17, Name = 0x1D, Num = 0x24, NA = 0x2A };

// "#NULL!", "#DIV/0!", ...
std::u16string_view EvalErrText(TEvalErr e);
// ERROR.TYPE's number: #NULL! 1, #DIV/0! 2, #VALUE! 3, #REF! 4, #NAME? 5, #NUM! 6, #N/A 7.
int32_t EvalErrNumber(TEvalErr e);
// The error of a BIFF8 code; unknown codes give #NULL!.
TEvalErr EvalErrFromCode(uint8_t Code);

// The longest text a cell holds; a longer result is #VALUE!.
inline constexpr size_t MaxEvalText = 32767;
// The most values one array holds (sixteen whole columns); a larger one is
// #VALUE!, so that no formula can take the memory of the machine.
inline constexpr int64_t MaxEvalArrayCells = int64_t{1} << 20;

// Raised by a function (or the argument helpers) to give its cell an error
// value; the caller of the function turns it into that value. Not a standard
// exception on purpose: it never leaves the evaluator.
struct EEvalError {
  TEvalErr Err;
};

// A block of cells, 0-based and inclusive. Sheet1..Sheet2 are indexes into the
// workbook's sheets (equal for a plain reference). Book -1 is this workbook;
// otherwise the index of the external workbook (SUPBOOK), whose sheets are its own.
struct TEvalArea {
  int32_t Book = -1;
  int32_t Sheet1 = 0, Sheet2 = 0;
  int32_t Row1 = 0, Col1 = 0, Row2 = 0, Col2 = 0;
  int64_t Rows() const { return int64_t{Row2} - Row1 + 1; }
  int64_t Cols() const { return int64_t{Col2} - Col1 + 1; }
  int64_t Cells() const { return Rows() * Cols() * (int64_t{Sheet2} - Sheet1 + 1); }
  bool IsCell() const { return Row1 == Row2 && Col1 == Col2 && Sheet1 == Sheet2; }
  bool operator==(const TEvalArea&) const = default;
};

inline constexpr int32_t EvalMaxRow = 65535;
inline constexpr int32_t EvalMaxCol = 255;

class TEvalArray;

class TEvalValue {
public:
  enum class TKind : uint8_t { Empty, Number, Text, Bool, Error, Array, Ref };

  TEvalValue() = default;
  static TEvalValue Number(double d);
  static TEvalValue Text(std::u16string s);
  static TEvalValue Bool(bool b);
  static TEvalValue Error(TEvalErr e);
  static TEvalValue Empty() { return TEvalValue(); }
  static TEvalValue Array(TEvalArray a);
  static TEvalValue Ref(const TEvalArea& a);
  // Several areas (a union); one area gives a plain reference.
  static TEvalValue Ref(std::vector<TEvalArea> Areas);

  TKind Kind() const { return FKind; }
  bool IsEmpty() const { return FKind == TKind::Empty; }
  bool IsNumber() const { return FKind == TKind::Number; }
  bool IsText() const { return FKind == TKind::Text; }
  bool IsBool() const { return FKind == TKind::Bool; }
  bool IsError() const { return FKind == TKind::Error; }
  bool IsArray() const { return FKind == TKind::Array; }
  bool IsRef() const { return FKind == TKind::Ref; }

  double Num() const { return FNum; }
  bool BoolVal() const { return FNum != 0; }
  TEvalErr Err() const { return static_cast<TEvalErr>(static_cast<uint8_t>(FNum)); }
  const std::u16string& Str() const;
  const TEvalArray& Arr() const { return *FArray; }
  // The areas of a reference, in order.
  std::span<const TEvalArea> Areas() const;

  // Same kind and content (areas and array elements included).
  bool operator==(const TEvalValue& o) const;

private:
  TKind FKind = TKind::Empty;
  double FNum = 0;  // number, boolean (0/1), error code
  std::shared_ptr<const std::u16string> FText;
  std::shared_ptr<const TEvalArray> FArray;
  TEvalArea FArea;  // a single-area reference
  std::shared_ptr<const std::vector<TEvalArea>> FUnion;  // two areas or more
};

// A rectangle of plain values (no arrays or references inside), row by row.
class TEvalArray {
public:
  TEvalArray() = default;
  // Raises EEvalError #VALUE! past MaxEvalArrayCells.
  TEvalArray(int32_t Rows, int32_t Cols)
      : FRows(Rows), FCols(Cols), FItems(CheckedSize(Rows, Cols)) {}
  int32_t Rows() const { return FRows; }
  int32_t Cols() const { return FCols; }
  const TEvalValue& At(int32_t r, int32_t c) const { return FItems[size_t(r) * size_t(FCols) + size_t(c)]; }
  TEvalValue& At(int32_t r, int32_t c) { return FItems[size_t(r) * size_t(FCols) + size_t(c)]; }
  std::span<const TEvalValue> Items() const { return FItems; }
  bool operator==(const TEvalArray&) const = default;

private:
  static size_t CheckedSize(int32_t Rows, int32_t Cols);
  int32_t FRows = 0, FCols = 0;
  std::vector<TEvalValue> FItems;
};

// --- Conversions with the spreadsheet's rules ------------------------------------

// A number as a cell in the General format shows it in a formula's text
// context: up to 15 significant digits, no trailing zeros ("0.3", "1E+20").
std::u16string EvalNumberToText(double d);
// A text read as a number the way a formula coerces it: blanks around, sign,
// digits with thousands separators, decimals, exponent, a trailing %, a leading
// $, and dates/times in the common forms (serials of the given date system).
// False when it does not read as a number.
bool EvalTextToNumber(std::u16string_view s, bool Dates1904, double& d);
// The value rounded to 15 significant digits, as comparisons see it.
double EvalRound15(double d);
// Compares two plain values: numbers < texts < booleans, texts without case,
// empty as 0, "" or FALSE by the other side. -1, 0, 1.
int32_t EvalCompare(const TEvalValue& a, const TEvalValue& b);
// The serial of a day in the date system: 1900 counts 1900-01-01 as 1 and has
// the 29 February 1900 that never was as 60; 1904 counts 1904-01-01 as 0. The
// month must be 1..12 and the day exist; false before the system's first day
// (1900-01-00 is 0) or after 9999-12-31.
bool EvalDateSerial(int32_t Year, int32_t Month, int32_t Day, bool Dates1904, double& Serial);
// The day of a serial's integer part: 0 of the 1900 system is 1900-01-00, 60 is
// 1900-02-29. False for negative serials and those after 9999-12-31.
bool EvalSerialDate(double Serial, bool Dates1904, int32_t& Year, int32_t& Month, int32_t& Day);
// Upper case as the comparisons see it (the whole BMP's simple mapping).
std::u16string EvalUpper(std::u16string_view s);

}  // namespace rowvault

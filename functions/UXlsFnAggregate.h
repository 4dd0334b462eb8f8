// The core aggregates: SUM, COUNT, COUNTA, COUNTBLANK, AVERAGE, MIN, MAX,
// PRODUCT, SUMIF, COUNTIF, SUBTOTAL; and the criteria matcher that SUMIF,
// COUNTIF and the database functions share.
#pragma once

#include <span>
#include <string>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnAggregate();

// A criterion as COUNTIF takes it: a number, boolean or error matches equal
// values; a text may start with =, <>, <, <=, >, >= and otherwise means "=";
// after "=" or "<>" a text criterion compares without case and with the
// wildcards ? and * (~ escapes them); a text that reads as a number compares
// as that number. "=" alone matches empty cells, "<>" alone non-empty ones,
// "" matches empty cells and empty texts.
class TEvalCriteria {
public:
  TEvalCriteria(const TEvalValue& Criterion, bool Dates1904);
  // v is a plain value (Empty for an empty cell).
  bool Matches(const TEvalValue& v) const;

private:
  enum TOp : uint8_t { opEQ, opNE, opLT, opLE, opGT, opGE };
  TOp FOp = opEQ;
  TEvalValue FValue;      // what is compared: number, text (upper case), boolean, error, or Empty
  bool FWild = false;     // the text holds wildcards
  bool FNumText = false;  // the text read as a number: FNumber
  double FNumber = 0;
  bool FDates1904 = false;
};

// Text matching with ? and * (and ~ before either, or before ~, for itself);
// both texts in upper case.
bool EvalWildMatch(std::u16string_view Pattern, std::u16string_view Text);

}  // namespace rowvault

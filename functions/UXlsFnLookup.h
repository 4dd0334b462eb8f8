// Lookup and reference: ROW, COLUMN, INDEX, OFFSET, INDIRECT, MATCH, LOOKUP, VLOOKUP, HLOOKUP, ADDRESS, TRANSPOSE ....
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnLookup();

}  // namespace rowvault

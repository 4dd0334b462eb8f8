// Database functions (DSUM, DCOUNT ... DGET): a list with a header row, a
// field, and a criteria range whose rows are alternatives and whose cells in
// one row must all hold. Also ISEVEN and ISODD of the add-in pack.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnDatabase();

}  // namespace rowvault

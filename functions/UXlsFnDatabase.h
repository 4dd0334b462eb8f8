// Database functions (DSUM, DCOUNT ... DGET): a list with a header row, a
// field, and a criteria range whose rows are alternatives and whose cells in
// one row must all hold.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnDatabase();

}  // namespace rowvault

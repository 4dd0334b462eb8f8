// The database functions (DSUM, DCOUNT, ...).
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnDatabase();

}  // namespace rowvault

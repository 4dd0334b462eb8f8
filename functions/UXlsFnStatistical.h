// Statistics: the aggregates beyond the core's (variance, order statistics,
// moments), the paired and regression functions, and every distribution with
// its inverse.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnStatistical();

}  // namespace rowvault

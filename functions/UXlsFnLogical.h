// IF, AND, OR, NOT, TRUE, FALSE, CHOOSE and the add-in IFERROR.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnLogical();

}  // namespace rowvault

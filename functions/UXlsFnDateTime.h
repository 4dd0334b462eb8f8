// Date and time functions, the add-ins among them.
#pragma once

#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnDateTime();

}  // namespace rowvault

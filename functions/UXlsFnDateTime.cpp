#include "functions/UXlsFnDateTime.h"

namespace rowvault {

namespace {

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {-1, u"", 0, 0, nullptr},  // placeholder: the registry skips rows without a function
};

}  // namespace

std::span<const TFnEntry> XlsFnDateTime() { return Table; }

}  // namespace rowvault

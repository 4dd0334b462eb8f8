// Every worksheet function the evaluator knows, gathered from the family
// tables: built-ins by their function number, add-ins (stored as external
// names and called through number 255) by name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

struct TFnFamily {
  std::u16string_view Name;  // "Logical", "Lookup", ...
  std::span<const TFnEntry> (*Table)();
};

// The families, in the order the README's table lists them.
std::span<const TFnFamily> FnFamilies();
// Null when the function is not built (its cell gets #NAME?).
const TFnEntry* FindBuiltinFn(int32_t Index);
// By name, the case of letters ignored; a leading "_xll." or "ATP" prefix is not part of it.
const TFnEntry* FindAddInFn(std::u16string_view Name);
// A built-in by its name (upper case), then an add-in: for tests and tools.
const TFnEntry* FindFnByName(std::u16string_view Name);

}  // namespace rowvault

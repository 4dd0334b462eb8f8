// The embedded empty workbook: the compound document every new workbook is
// loaded from, through the same reader that opens files from disk.
#pragma once

#include <cstdint>
#include <vector>

namespace rowvault {

// Name of the embedded data item that holds the empty workbook.
inline constexpr char16_t QurEmptySheetName[] = u"QUREMPTYSHEET";

// The bytes of the embedded item named QurEmptySheetName: a 13,824-byte
// compound document with a one-sheet "Workbook" stream ("Sheet1") and the two
// property-set streams. Built on first use and kept, read-only, for the life
// of the process; safe to call from any thread.
const std::vector<uint8_t>& QurEmptySheet();

}  // namespace rowvault

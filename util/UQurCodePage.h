// Byte strings of older workbooks, which are text in the file's code page
// (its CODEPAGE record), as UTF-16. The platform's converter does the work:
// iconv on Linux, MultiByteToWideChar on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rowvault {

// Bytes in the Windows code page CodePage (1252, 1250-1258, 437, 850, 932,
// 936, 949, 950, 1200, 65001 and the others the platform knows; 32768 is Mac
// Roman and 32769 Windows-1252, as Excel writes them). A code page the platform
// cannot convert, and bytes that are no character in it, read as Windows-1252.
std::u16string CodePageToUtf16(std::string_view Bytes, uint16_t CodePage);

// True when the platform converts CodePage.
bool CodePageKnown(uint16_t CodePage);

}  // namespace rowvault

// Text functions, with the character rules they share: upper and lower case,
// windows-1252 codes, byte lengths of double-byte character sets, and SEARCH's
// wildcards.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnText();

char16_t XlsUpperChar(char16_t c);
char16_t XlsLowerChar(char16_t c);
// The character of a windows-1252 code (1..255); the code of a character, or
// 63 ("?") when the code page has none.
char16_t XlsCharFrom1252(uint8_t Code);
uint8_t XlsCharTo1252(char16_t c);
// Bytes of a character in a double-byte character set: one for the
// characters a single-byte code page holds (below U+0100) and half-width
// katakana, two for the others.
size_t XlsCharBytes(char16_t c);
// The first position at or after Start where Pattern matches the start of
// what follows, both upper case; ? is any character, * any run, ~ escapes
// them. npos when there is none. Work is bounded by Text x Pattern.
size_t XlsWildFind(std::u16string_view Pattern, std::u16string_view Text, size_t Start);

}  // namespace rowvault

// Formula tokens of BIFF3-BIFF7 rewritten as BIFF8 tokens: cell references
// get 16-bit columns, 3-D references an index into the EXTERNSHEET table,
// strings a flags byte, and jumps and sub-expression lengths are recounted for
// the new token sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace rowvault {

struct TLegacyFormulaContext {
  int Biff = 5;  // 3, 4 or 5 (BIFF7 writes BIFF5 tokens)
  uint16_t CodePage = 1252;
  // BIFF3-4 names keep their references as relative tokens; BIFF8 names take plain ones.
  bool InName = false;
  // The EXTERNSHEET entry of sheets First..Last of this workbook.
  std::function<uint16_t(uint16_t First, uint16_t Last)> SheetRef;
  // The BIFF8 name index (from 1) of the older file's name Index (from 1).
  std::function<uint16_t(uint16_t Index)> NameIndex;
};

// Tokens (Cce bytes at Tokens) and the constant arrays after them (Extra),
// appended to OutTokens and OutExtra. False, with the outputs as they were,
// when the formula holds what has no BIFF8 form here (an external
// reference, an unknown token) or runs past its bytes.
bool ConvertLegacyFormula(const uint8_t* Tokens, size_t Cce, const uint8_t* Extra, size_t ExtraLen,
                          const TLegacyFormulaContext& Context, std::vector<uint8_t>& OutTokens,
                          std::vector<uint8_t>& OutExtra);

}  // namespace rowvault

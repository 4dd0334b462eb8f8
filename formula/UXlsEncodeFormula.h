// Formula text as a user types it into BIFF8 tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/XlsFormulaMessages.h"

namespace rowvault {

class TParseString {
public:
  // A cell formula: fmValue; the context resolves sheet and defined names.
  TParseString(std::u16string_view aw, TFormulaContext& Context, TFmReturnType ReturnType);
  // A defined name: fmRef, every plain reference written as an absolute 3D
  // reference to aDefault3DExternSheet.
  TParseString(std::u16string_view aw, TFormulaContext& Context, bool aForce3D,
               std::u16string_view aDefault3DExternSheet, TFmReturnType ReturnType);
  ~TParseString();
  TParseString(const TParseString&) = delete;
  TParseString& operator=(const TParseString&) = delete;

  // Parses the whole text or raises the catalogue message.
  void Parse();
  // 2 + token bytes + array data bytes.
  int32_t TotalSize() const;
  // The 16-bit length, then the tokens and array data, at Ptr[aPos].
  void CopyToPtr(uint8_t* Ptr, size_t aPos) const;
  // The tokens and array data without the length.
  void CopyToPtrNoLen(uint8_t* Ptr, size_t destIndex) const;

private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace rowvault

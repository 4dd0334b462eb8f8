#include "crypto/UXlsSecret.h"

namespace rowvault {

void SecureWipe(void* aData, size_t aCount) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(aData);
  while (aCount-- > 0) *p++ = 0;
}

void SecureWipe(std::u16string& aText) {
  // The whole capacity: a shorter text may have left characters behind its end.
  aText.resize(aText.capacity());
  SecureWipe(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}

void SecureWipe(std::string& aText) {
  aText.resize(aText.capacity());
  SecureWipe(aText.data(), aText.size());
  aText.clear();
}

void TSecretText::Assign(std::u16string_view aText) {
  SecureWipe(FText);
  if (aText.size() > FText.capacity()) {
    std::u16string().swap(FText);  // the old buffer is wiped already
    FText.reserve(aText.size());
  }
  FText.assign(aText);
}

}  // namespace rowvault

// Passwords and keys in memory: overwritten before their memory is given back,
// so that no copy outlives its use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rowvault {

// Overwrites aCount bytes with zeros in a way the compiler cannot drop.
void SecureWipe(void* aData, size_t aCount);
void SecureWipe(std::u16string& aText);
void SecureWipe(std::string& aText);

// A password, wiped when replaced or destroyed.
class TSecretText {
public:
  TSecretText() = default;
  explicit TSecretText(std::u16string_view aText) : FText(aText) {}
  TSecretText(const TSecretText& aOther) : FText(aOther.FText) {}
  TSecretText& operator=(const TSecretText& aOther) {
    if (this != &aOther) Assign(aOther.FText);
    return *this;
  }
  ~TSecretText() { SecureWipe(FText); }

  void Assign(std::u16string_view aText);
  void Clear() { SecureWipe(FText); }
  bool Empty() const { return FText.empty(); }
  std::u16string_view Text() const { return FText; }

private:
  std::u16string FText;
};

}  // namespace rowvault

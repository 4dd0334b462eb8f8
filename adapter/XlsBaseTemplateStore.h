// The abstract source of stored template files a caller may link to an adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rowvault {

class TXlsBaseTemplateStore {
public:
  virtual ~TXlsBaseTemplateStore() = default;
  // The complete bytes of a stored compound document.
  virtual std::vector<uint8_t> GetStoredFile(const std::u16string& FileName) = 0;
  virtual bool IsUpToDate() = 0;
  virtual void Refresh() = 0;
};

}  // namespace rowvault

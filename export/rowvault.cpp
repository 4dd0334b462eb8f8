// The C functions of the export library: no exception may cross into the host,
// so each one catches everything and leaves the reason in lastError.
#include "export/rowvault.h"

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "export/URowvault.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

constexpr char16_t OutOfMemoryText[] = u"Out of memory";

std::u16string FLastError;
// Points into FLastError, or at a constant when even the message could not be
// stored.
const char16_t* FLastErrorText = u"";
// A row could not be stored: the buffer is incomplete until ClearRows.
bool FRowLost = false;

std::u16string_view ReadText(const char16_t* Text) {
  return Text != nullptr ? std::u16string_view(Text) : std::u16string_view();
}

void SetLastError(std::u16string_view Message) noexcept {
  try {
    FLastError.assign(Message);
    FLastErrorText = FLastError.c_str();
  } catch (...) {
    FLastErrorText = OutOfMemoryText;
  }
}

// Called inside a catch block: the message of the failure being handled.
void SetLastErrorFromCurrent() noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    SetLastError(e.Message());
  } catch (const std::bad_alloc&) {
    SetLastError(OutOfMemoryText);
  } catch (const std::exception& e) {
    try {
      SetLastError(Utf8ToUtf16(e.what()));
    } catch (...) {
      SetLastError(OutOfMemoryText);
    }
  } catch (...) {
    SetLastError(msg::ErrLogical);
  }
}

}  // namespace
}  // namespace rowvault

extern "C" {

ROWVAULT_API void ROWVAULT_CALL addRow(const char16_t* Row) {
  using namespace rowvault;
  try {
    rowbuffer::AddRow(ReadText(Row));
  } catch (...) {
    // Only memory can run out here.
    FRowLost = true;
    SetLastError(OutOfMemoryText);
  }
}

ROWVAULT_API void ROWVAULT_CALL clearRows(void) {
  using namespace rowvault;
  rowbuffer::ClearRows();
  FRowLost = false;
}

ROWVAULT_API void ROWVAULT_CALL exportar(const char16_t* FileName) {
  using namespace rowvault;
  try {
    if (FRowLost) {
      SetLastError(OutOfMemoryText);
      return;
    }
    rowbuffer::Exportar(std::u16string(ReadText(FileName)));
    SetLastError(u"");
  } catch (...) {
    SetLastErrorFromCurrent();
  }
}

ROWVAULT_API const char16_t* ROWVAULT_CALL lastError(void) { return rowvault::FLastErrorText; }

}  // extern "C"

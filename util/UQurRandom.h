// Random bytes from the operating system (salts and verifiers of encrypted
// workbooks): getrandom or /dev/urandom on Linux, RtlGenRandom on Windows.
#pragma once

#include <cstddef>

namespace rowvault {

// Fills aCount bytes; fails with "The system's random source failed".
void SystemRandom(void* aBuffer, size_t aCount);

}  // namespace rowvault

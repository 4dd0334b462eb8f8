/*
 * Fills a buffer with random bytes from the operating system, advancing through it because one
 * call may deliver fewer than asked. Linux tries getrandom first; there and on other non-Windows
 * systems, /dev/urandom supplies what is still missing. A source that fails for good raises an
 * error.
 */
#include "util/UQurRandom.h"

#include <cerrno>
#include <cstdint>

#include "util/UQurMessages.h"

#if defined(_WIN32)
#include <windows.h>
// RtlGenRandom lives in advapi32 under this name.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID RandomBuffer, ULONG RandomBufferLength);
#elif defined(__linux__)
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rowvault {

namespace {

#if !defined(_WIN32)
// Where getrandom is missing (old kernels) or the platform has none.
bool ReadUrandom(uint8_t* p, size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      break;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  ::close(fd);
  return ok;
}
#endif

}  // namespace

void SystemRandom(void* aBuffer, size_t aCount) {
  auto* p = static_cast<uint8_t*>(aBuffer);
#if defined(_WIN32)
  while (aCount > 0) {
    // A size_t may exceed ULONG, hence the pieces: 150000 bytes go as 65536, 65536 and 18928.
    const ULONG n = aCount > 0x10000 ? 0x10000 : static_cast<ULONG>(aCount);
    if (!SystemFunction036(p, n)) RaiseMsg(msg::ErrNoRandom);
    p += n;
    aCount -= n;
  }
#else
#if defined(__linux__)
  while (aCount > 0) {
    const ssize_t got = ::getrandom(p, aCount, 0);
    if (got < 0 && errno == EINTR) continue;
    // Not an error yet: p and aCount stand at the first unfilled byte, where ReadUrandom carries
    // on.
    if (got <= 0) break;
    p += got;
    aCount -= static_cast<size_t>(got);
  }
#endif
  if (aCount > 0 && !ReadUrandom(p, aCount)) RaiseMsg(msg::ErrNoRandom);
#endif
}

}  // namespace rowvault

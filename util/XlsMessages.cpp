/*
 * Adjusts counters inside raw record bytes, measures and decodes BIFF8 strings, and converts
 * between 16-bit and one-byte text. The bounded increments share one range check that raises
 * before anything is stored. String work rests on one header parser, which does no bounds checks
 * itself, so the decoder proves the header bytes exist before calling it.
 */
#include "util/XlsMessages.h"

#include "util/UQurMessages.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace rowvault {

namespace {
// Sums in 64 bits so that a negative or too large result is seen before the callers narrow it; Max
// must therefore fit the caller's field.
int64_t CheckedSum(int64_t value, int64_t offset, int64_t max) {
  int64_t sum = value + offset;
  if (sum < 0 || sum > max) RaiseMsg(msg::ErrTooManyEntries, {sum, max});
  return sum;
}
}  // namespace

void IncWord(uint8_t* Pdata, size_t tPos, int64_t Offset, int64_t Max) {
  SetWord(Pdata, tPos, static_cast<uint16_t>(CheckedSum(GetWord(Pdata, tPos), Offset, Max)));
}

void IncByte(uint8_t* Pdata, size_t tPos, int64_t Offset, int64_t Max) {
  Pdata[tPos] = static_cast<uint8_t>(CheckedSum(Pdata[tPos], Offset, Max));
}

// A negative Offset works through modulo 2^32 arithmetic: 5 plus -1 adds 0xFFFFFFFF and stores 4.
void IncLongWord(uint8_t* Pdata, size_t tPos, int64_t Offset) {
  SetLongWord(Pdata, tPos, GetLongWord(Pdata, tPos) + static_cast<uint32_t>(Offset));
}

void IncMax(uint16_t& X, int64_t N, int64_t Max) { X = static_cast<uint16_t>(CheckedSum(X, N, Max)); }

// Clamps instead of raising: with bounds 0 to 255, 250 + 10 gives 255 and 3 - 5 gives 0.
void IncMaxMin(uint16_t& X, int64_t N, int64_t Max, int64_t Min) {
  int64_t sum = X + N;
  if (sum > Max) sum = Max;
  else if (sum < Min) sum = Min;
  X = static_cast<uint16_t>(sum);
}

namespace {
struct TStrLayout {
  uint32_t Count = 0;
  uint8_t Flags = 0;
  uint16_t Runs = 0;
  uint32_t ExtSize = 0;
  size_t CharsPos = 0;  // offset of the first character
};

// The optional fields must be read in this order, run count before extended size, because each one
// present shifts what follows. With UseExtStrLen the data starts at the flags byte.
TStrLayout ReadLayout(bool Length16Bit, const uint8_t* Pdata, size_t tPos, bool UseExtStrLen, uint32_t ExtStrLen) {
  TStrLayout l;
  size_t p = tPos;
  if (UseExtStrLen) {
    l.Count = ExtStrLen;
  } else if (Length16Bit) {
    l.Count = GetWord(Pdata, p);
    p += 2;
  } else {
    l.Count = Pdata[p++];
  }
  l.Flags = Pdata[p++];
  if (l.Flags & 0x08) {
    l.Runs = GetWord(Pdata, p);
    p += 2;
  }
  if (l.Flags & 0x04) {
    l.ExtSize = GetLongWord(Pdata, p);
    p += 4;
  }
  l.CharsPos = p;
  return l;
}
}  // namespace

// For a 16-bit count of 3, flags 0x09 and 2 runs: 5 header bytes + 6 character bytes + 4 * 2 run
// bytes = 19.
int64_t GetStrLen(bool Length16Bit, const uint8_t* Pdata, size_t tPos, bool UseExtStrLen, uint32_t ExtStrLen) {
  TStrLayout l = ReadLayout(Length16Bit, Pdata, tPos, UseExtStrLen, ExtStrLen);
  int64_t charBytes = static_cast<int64_t>(l.Count) * ((l.Flags & 0x01) ? 2 : 1);
  return static_cast<int64_t>(l.CharsPos - tPos) + charBytes + 4 * static_cast<int64_t>(l.Runs) + l.ExtSize;
}

void GetSimpleString(bool Length16Bit, const uint8_t* Pdata, size_t DataSize, size_t tPos, bool UseExtStrLen,
                     uint32_t ExtStrLen, std::u16string& St, int64_t& StSize) {
  size_t header = (UseExtStrLen ? 0 : (Length16Bit ? 2 : 1)) + 1;
  // Testing tPos first keeps the unsigned subtraction from wrapping. The flags byte must be in
  // range before it can tell how much more header follows.
  if (tPos > DataSize || DataSize - tPos < header) RaiseMsg(msg::ErrReadingRecord);
  uint8_t flags = Pdata[tPos + header - 1];
  size_t extra = ((flags & 0x08) ? 2 : 0) + ((flags & 0x04) ? 4 : 0);
  if (DataSize - tPos < header + extra) RaiseMsg(msg::ErrReadingRecord);
  TStrLayout l = ReadLayout(Length16Bit, Pdata, tPos, UseExtStrLen, ExtStrLen);
  int64_t size = GetStrLen(Length16Bit, Pdata, tPos, UseExtStrLen, ExtStrLen);
  int64_t charBytes = static_cast<int64_t>(l.Count) * ((l.Flags & 0x01) ? 2 : 1);
  if (static_cast<int64_t>(DataSize - l.CharsPos) < charBytes) RaiseMsg(msg::ErrReadingRecord);
  St.resize(l.Count);
  if (l.Flags & 0x01) {
    for (uint32_t i = 0; i < l.Count; ++i) St[i] = static_cast<char16_t>(GetWord(Pdata, l.CharsPos + 2 * i));
  } else {
    for (uint32_t i = 0; i < l.Count; ++i) St[i] = Pdata[l.CharsPos + i];
  }
  StSize = size;
}

bool IsWide(std::u16string_view W) {
  for (char16_t c : W)
    if (c > 255) return true;
  return false;
}

void CompressBestUnicode(std::u16string_view w, uint8_t* PData, size_t PDataPos) {
  for (size_t i = 0; i < w.size(); ++i) PData[PDataPos + i] = w[i] > 255 ? uint8_t{0x3F} : static_cast<uint8_t>(w[i]);
}

// Keeps the low byte only, so U+0141 becomes 0x41, where CompressBestUnicode would give "?".
std::string WideStringToStringNoCodePage(std::u16string_view W) {
  std::string s(W.size(), '\0');
  for (size_t i = 0; i < W.size(); ++i) s[i] = static_cast<char>(W[i] & 0xFF);
  return s;
}

std::u16string StringToWideStringNoCodePage(std::string_view s) {
  std::u16string w(s.size(), u'\0');
  // Without the unsigned cast, a signed char 0xE9 would extend to U+FFE9 instead of U+00E9.
  for (size_t i = 0; i < s.size(); ++i) w[i] = static_cast<unsigned char>(s[i]);
  return w;
}

void AdviseLargePages(void* p, size_t n) noexcept {
#ifdef __linux__
  constexpr uintptr_t Large = uintptr_t{2} << 20;
  // Start rounds up and end rounds down: 6 MiB at address 3 MiB gives 4 to 8 MiB. A buffer holding
  // no whole 2 MiB page is skipped.
  const uintptr_t First = (reinterpret_cast<uintptr_t>(p) + Large - 1) & ~(Large - 1);
  const uintptr_t End = (reinterpret_cast<uintptr_t>(p) + n) & ~(Large - 1);
  if (End > First) (void)madvise(reinterpret_cast<void*>(First), End - First, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace rowvault

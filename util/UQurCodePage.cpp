/*
 * Turns byte strings in a numbered code page into UTF-16, and tells whether the platform can
 * convert a given page. The page number is first mapped to the platform's numbering; pure ASCII
 * and Windows-1252 are then decoded here, and the rest goes to the Win32 converter or iconv. When
 * that conversion fails, the bytes are read as Windows-1252, so the caller gets text, not an
 * error.
 */
#include "util/UQurCodePage.h"

#include <array>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace rowvault {

namespace {

// Excel's own numbers for code pages that Windows numbers otherwise.
uint32_t PlatformCodePage(uint16_t CodePage) {
  switch (CodePage) {
    case 32768: return 10000;  // Mac Roman
    case 32769: return 1252;
    case 367: return 20127;  // US-ASCII
    default: return CodePage;
  }
}

std::u16string Latin1252(std::string_view Bytes) {
  // The 0x80-0x9F row of Windows-1252; its five holes read as the controls.
  static constexpr std::array<char16_t, 32> High = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string s(Bytes.size(), u'\0');
  for (size_t i = 0; i < Bytes.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(Bytes[i]);
    // Outside 0x80-0x9F the byte is its own code point: 0xE9 gives U+00E9, while 0x80 takes
    // High[0], U+20AC.
    s[i] = c >= 0x80 && c < 0xA0 ? High[c - 0x80] : static_cast<char16_t>(c);
  }
  return s;
}

bool AllAscii(std::string_view Bytes) {
  for (char c : Bytes)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

#if defined(_WIN32)

bool Convert(std::string_view Bytes, uint32_t Cp, std::u16string& Out) {
  if (Cp == 1200) {
    // An odd last byte is dropped: 5 bytes give 2 units.
    Out.assign(Bytes.size() / 2, u'\0');
    for (size_t i = 0; i < Out.size(); ++i)
      Out[i] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * i]) | (static_cast<uint8_t>(Bytes[2 * i + 1]) << 8));
    return true;
  }
  const int In = static_cast<int>(Bytes.size());
  // This call only measures; with MB_ERR_INVALID_CHARS malformed input yields 0, which sends the
  // caller to its fallback.
  const int n = MultiByteToWideChar(Cp, MB_ERR_INVALID_CHARS, Bytes.data(), In, nullptr, 0);
  if (n <= 0) return false;
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(Cp, MB_ERR_INVALID_CHARS, Bytes.data(), In, w.data(), n) != n) return false;
  Out.assign(w.begin(), w.end());
  return true;
}

bool Known(uint32_t Cp) { return Cp == 1200 || IsValidCodePage(Cp) != 0; }

#else

std::string IconvName(uint32_t Cp) {
  switch (Cp) {
    case 1200: return "UTF-16LE";
    case 65001: return "UTF-8";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    default: return "CP" + std::to_string(Cp);
  }
}

// The converter of one code page, closed however the conversion ends.
class TIconv {
public:
  explicit TIconv(uint32_t Cp) : FCd(iconv_open("UTF-16LE", IconvName(Cp).c_str())) {}
  ~TIconv() {
    if (Valid()) iconv_close(FCd);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  // iconv_open reports failure as -1, not as null.
  bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return FCd; }

private:
  iconv_t FCd;
};

bool Convert(std::string_view Bytes, uint32_t Cp, std::u16string& Out) {
  TIconv cd(Cp);
  if (!cd.Valid()) return false;
  std::vector<char> in(Bytes.begin(), Bytes.end());
  std::vector<char> out(Bytes.size() * 4 + 8);
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  // Unread input counts as failure too, so a partial result is not returned.
  if (iconv(cd.Get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
  const size_t got = (out.size() - ol) / 2;
  Out.assign(got, u'\0');
  // The units were requested as UTF-16LE, so joining low byte first works on any host byte order.
  for (size_t i = 0; i < got; ++i)
    Out[i] = static_cast<char16_t>(static_cast<uint8_t>(out[2 * i]) | (static_cast<uint8_t>(out[2 * i + 1]) << 8));
  return true;
}

bool Known(uint32_t Cp) { return TIconv(Cp).Valid(); }

#endif

}  // namespace

std::u16string CodePageToUtf16(std::string_view Bytes, uint16_t CodePage) {
  const uint32_t Cp = PlatformCodePage(CodePage);
  // UTF-16 must skip this shortcut: "A" is stored as 41 00, both below 0x80, and would become two
  // characters. Empty input for other pages ends here, before Convert.
  if (Cp != 1200 && AllAscii(Bytes)) return std::u16string(Bytes.begin(), Bytes.end());
  if (Cp == 1252) return Latin1252(Bytes);
  std::u16string s;
  if (Convert(Bytes, Cp, s)) return s;
  return Latin1252(Bytes);
}

bool CodePageKnown(uint16_t CodePage) { return Known(PlatformCodePage(CodePage)); }

}  // namespace rowvault

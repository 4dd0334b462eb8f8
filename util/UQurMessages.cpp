/*
 * Turns message templates, UTF-8 and UTF-16 text, column numbers, file names, numbers and dates
 * from one form into another for the rest of the program. Failures take two routes: message and
 * file lookup errors are thrown as Exception, while the Try functions and the UTF-8 check report
 * by their result. The date functions build on the others: text is parsed with locale settings
 * that are read once and then shared, checked by DateIsOk, and given a cell format whose AMPM mark
 * is rewritten by the case-blind replacer. That replacer depends on upper-casing that keeps the
 * length of the text.
 */
#include "util/UQurMessages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/UQurDateTime.h"
#include "util/XlsMessages.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace rowvault {

// FUtf8 is converted from the stored FMessage and not from aMessage, which has been moved from by
// then. This needs FMessage to be declared before FUtf8, because members are initialised in order
// of declaration.
Exception::Exception(std::u16string aMessage) : FMessage(std::move(aMessage)), FUtf8(Utf16ToUtf8(FMessage)) {}

// The two unnamed arguments are accepted but not used; the token alone goes into the message and
// the field.
ETokenException::ETokenException(int32_t aToken, int32_t, int32_t)
    : EExcelException(FormatMsg(msg::ErrBadToken, {int64_t{aToken}})), Token(aToken) {}

namespace {

// Digits come out lowest first, so they are gathered in buf and copied backwards: 255 in base 16
// with minDigits 4 gives 00FF. The 32 places hold the longest 64-bit value in base 10 (20 digits)
// or 16 (16 digits), and padding stops at 32; a base below 4 would need more room.
void AppendNumber(std::u16string& out, uint64_t v, unsigned base, size_t minDigits, bool negative) {
  char16_t buf[32];
  size_t n = 0;
  // The test comes after the first round so that zero still gives one digit.
  do {
    unsigned d = static_cast<unsigned>(v % base);
    buf[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10);
    v /= base;
  } while (v != 0);
  while (n < minDigits && n < sizeof buf / sizeof buf[0]) buf[n++] = u'0';
  // The sign stands before the padding and is not counted in minDigits: -5 with a width of 3 gives
  // -005.
  if (negative) out += u'-';
  while (n > 0) out += buf[--n];
}

void AppendDecimal(std::u16string& out, int64_t n, size_t minDigits) {
  bool neg = n < 0;
  // Negating in unsigned arithmetic keeps the lowest int64_t valid, since its magnitude, 2 to the
  // power 63, does not fit the signed type.
  uint64_t mag = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  AppendNumber(out, mag, 10, minDigits, neg);
}

}  // namespace

// Replaces %d, %s and %x by the arguments in order, and %% by one percent sign. Digits after the
// percent sign give a least number of digits, filled with zeros: %3d with 7 gives 007. Arguments
// left over are ignored.
std::u16string FormatMsg(std::u16string_view aFormat, std::initializer_list<TFmtArg> aArgs) {
  std::u16string out;
  out.reserve(aFormat.size() + 16);
  auto arg = aArgs.begin();
  for (size_t i = 0; i < aFormat.size(); ++i) {
    char16_t c = aFormat[i];
    if (c != u'%' || i + 1 >= aFormat.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (aFormat[j] == u'%') {
      out += u'%';
      i = j;
      continue;
    }
    size_t width = 0;
    while (j < aFormat.size() && aFormat[j] >= u'0' && aFormat[j] <= u'9') width = width * 10 + (aFormat[j++] - u'0');
    // For an unknown letter or a missing argument, just the percent sign is copied and i stays
    // put, so the characters after it follow as plain text. "50% off" therefore comes out
    // unchanged, and no argument is used up.
    if (j >= aFormat.size() || (aFormat[j] != u'd' && aFormat[j] != u's' && aFormat[j] != u'x') || arg == aArgs.end()) {
      out += c;
      continue;
    }
    const TFmtArg& a = *arg++;
    char16_t kind = aFormat[j];
    if (kind == u's') {
      if (auto s = std::get_if<std::u16string>(&a)) out += *s;
      else AppendDecimal(out, std::get<int64_t>(a), 0);
    } else if (auto n = std::get_if<int64_t>(&a)) {
      if (kind == u'd') {
        AppendDecimal(out, *n, width);
      } else {
        // Hex of a negative 32-bit value shows its 32-bit pattern, as integers print.
        uint64_t v = (*n < 0 && *n >= INT32_MIN) ? static_cast<uint32_t>(*n) : static_cast<uint64_t>(*n);
        // -1 prints as FFFFFFFF, while a value below INT32_MIN keeps its 64-bit pattern of 16
        // digits.
        AppendNumber(out, v, 16, width, false);
      }
    } else {
      // A text argument under %d or %x is inserted as it stands, without regard to the width.
      out += std::get<std::u16string>(a);
    }
    i = j;
  }
  return out;
}

// Does not return normally; SearchPathStr relies on this and has no return statement after its
// last call.
void RaiseMsg(std::u16string_view aFormat, std::initializer_list<TFmtArg> aArgs) {
  throw Exception(FormatMsg(aFormat, aArgs));
}

// Accepts malformed input and does not report it: a byte that starts no complete sequence becomes
// U+FFFD and decoding resumes at the next byte. The cut-off sequence E2 82 at the end of the text
// thus gives two replacement characters.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  // Tests the bound before the byte, so a sequence cut off by the end of the text is not read past
  // it.
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    // Runs of ASCII, the common case, copy straight across.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) out += static_cast<char16_t>(s[i++]);
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
      // Lead bytes C0 and C1 are left out above because they could encode nothing but ASCII in two
      // bytes. C3 A9 gives 3 shifted by 6, plus 0x29, which is 0xE9.
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
      // Overlong forms and encoded surrogates would smuggle in invalid UTF-16.
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    } else if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
      // The lead byte F0 can still start an overlong form and F4 a value past the Unicode limit.
      // The four bytes then become a single replacement character, as len stays 4.
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    } else {
      cp = 0xFFFD;  // a malformed byte becomes one replacement character
      len = 1;
    }
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper ten
      // bits give D83D and whose lower ten give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// Applies the same sequence rules as Utf8ToUtf16, but refuses what that function would replace.
// Units receives the number of UTF-16 units the converted text takes, and is left untouched when
// the result is false.
bool IsWellFormedUtf8(std::string_view s, size_t& Units) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const e = p + s.size();
  size_t units = 0;
  while (p < e) {
    // Runs of ASCII, eight bytes at a time.
    while (e - p >= 8) {
      uint64_t w;
      // Copying the bytes allows p to have any alignment. The mask then tests the top bit of the
      // eight bytes, so the byte order of the machine does not matter.
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
      units += 8;
    }
    if (p == e) break;
    const uint32_t c = *p;
    // Reached for ASCII when fewer than eight bytes are left or when a non-ASCII byte lies among
    // the next eight.
    if (c < 0x80) {
      ++p;
      ++units;
      continue;
    }
    auto cont = [&](ptrdiff_t k) { return e - p > k && (p[k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c < 0xE0 && cont(1)) {
      p += 2;
      ++units;
    } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
      // The last six bits are left out: the limits tested below are multiples of 64, so those bits
      // cannot change the outcome.
      const uint32_t cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6);
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) return false;
      p += 3;
      ++units;
    } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
      // The lower twelve bits are not needed, since both limits fall on a multiple of 0x1000.
      const uint32_t cp = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12);
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      p += 4;
      // Code points from 0x10000 up take a surrogate pair in UTF-16.
      units += 2;
    } else {
      return false;
    }
  }
  Units = units;
  return true;
}

// Reverses Utf8ToUtf16 for well-formed text. A surrogate without its partner is written as U+FFFD,
// so the result is valid UTF-8 for any input.
std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// C counts from 1. The letters have no zero digit, hence the C - 1 in both parts: 27 gives 26 / 26
// = 1 and remainder 0, so AA; 702 gives 26 and 25, so ZZ; 703 gives AAA.
std::u16string EncodeColumn(int32_t C) {
  if (C <= 26) return std::u16string(1, static_cast<char16_t>(64 + C));
  return EncodeColumn((C - 1) / 26) + static_cast<char16_t>(65 + (C - 1) % 26);
}

// Judges by the text alone and by the same rules on every platform, so a name such as C:x also
// counts as absolute.
bool IsAbsolute(std::u16string_view AFileName) {
  if (AFileName.empty()) return false;
  if (AFileName[0] == u'\\' || AFileName[0] == u'/') return true;  // root or network share
  return AFileName.size() >= 2 && AFileName[1] == u':';             // drive
}

namespace {

bool FileExists(const std::u16string& name) {
  // With an error code the query gives false for a path that cannot be examined instead of
  // throwing. A folder of that name does not count as a file.
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(Utf16ToUtf8(name)), ec);
}

std::u16string WithDelimiter(std::u16string path) {
  // An empty path stays empty; adding a slash would turn it into the root folder.
  if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
  return path;
}

std::u16string ProgramFolder() {
#if defined(_WIN32)
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::u16string p(reinterpret_cast<const char16_t*>(buf), n);
#else
  std::error_code ec;
  std::u16string p = Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe", ec).string());
#endif
  size_t k = p.find_last_of(u"/\\");
  // The separator is kept, so a file name can be appended directly. An unknown program path gives
  // an empty folder.
  return k == std::u16string::npos ? std::u16string() : p.substr(0, k + 1);
}

// Finds the folder of the binary that contains this function, by the function's own address. It
// differs from ProgramFolder when this code is linked into a shared library.
std::u16string ModuleFolder() {
#if defined(_WIN32)
  HMODULE mod = nullptr;
  // The first flag makes the second argument an address instead of a name; the other leaves the
  // reference count alone, so there is no handle to release afterwards.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleFolder), &mod);
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(mod, buf, MAX_PATH);
  std::u16string p(reinterpret_cast<const char16_t*>(buf), n);
#else
  Dl_info info{};
  std::u16string p;
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    // The loader may report a relative name, which is resolved here against the current folder.
    p = Utf8ToUtf16(std::filesystem::absolute(info.dli_fname, ec).string());
  }
#endif
  size_t k = p.find_last_of(u"/\\");
  return k == std::u16string::npos ? std::u16string() : p.substr(0, k + 1);
}

// Control characters count as blanks too. The result is a view into s and lives no longer than its
// text.
std::u16string_view Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// Returns the full name of an existing file or throws ErrCantFindFile. An absolute name ignores
// AFilePath, and a path that is not blank is the sole folder tried; the program and module folders
// serve when neither is given.
std::u16string SearchPathStr(std::u16string_view AFilePath, std::u16string_view AFileName) {
  std::u16string name(AFileName);
  if (IsAbsolute(AFileName)) {
    if (FileExists(name)) return name;
    RaiseMsg(msg::ErrCantFindFile, {name});
  }
  if (!Trim(AFilePath).empty()) {
    std::u16string full = WithDelimiter(std::u16string(AFilePath)) + name;
    if (!FileExists(full)) RaiseMsg(msg::ErrCantFindFile, {full});
    return full;
  }
  for (const std::u16string& folder : {ProgramFolder(), ModuleFolder()}) {
    std::u16string full = folder + name;
    // An empty folder is skipped, otherwise the bare name would be looked up in the current
    // folder.
    if (!folder.empty() && FileExists(full)) return full;
  }
  RaiseMsg(msg::ErrCantFindFile, {name});
}

namespace {

// Maps the characters from First to Last, in steps of Stride, to their upper case by adding Delta.
// Stride 2 serves alphabets where the cases alternate: 0x0101 maps to 0x0100, while 0x0102 is left
// alone.
struct TUpperRange {
  char16_t First;
  char16_t Last;
  // Needs more than 16 bits, as the table holds differences such as 42319 and -38864.
  int32_t Delta;
  int32_t Stride;
};

// Generated by scripts/gen_upper.py.
// Unicode 14.0.0, simple upper-case mappings of the BMP.
constexpr TUpperRange UpperRanges[] = {
    {0x0061, 0x007A, -32, 1},
    {0x00B5, 0x00B5, 743, 1},
    {0x00E0, 0x00F6, -32, 1},
    {0x00F8, 0x00FE, -32, 1},
    {0x00FF, 0x00FF, 121, 1},
    {0x0101, 0x012F, -1, 2},
    {0x0131, 0x0131, -232, 1},
    {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2},
    {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},
    {0x017F, 0x017F, -300, 1},
    {0x0180, 0x0180, 195, 1},
    {0x0183, 0x0185, -1, 2},
    {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1},
    {0x0192, 0x0192, -1, 1},
    {0x0195, 0x0195, 97, 1},
    {0x0199, 0x0199, -1, 1},
    {0x019A, 0x019A, 163, 1},
    {0x019E, 0x019E, 130, 1},
    {0x01A1, 0x01A5, -1, 2},
    {0x01A8, 0x01A8, -1, 1},
    {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1},
    {0x01B4, 0x01B6, -1, 2},
    {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1},
    {0x01BF, 0x01BF, 56, 1},
    {0x01C5, 0x01C5, -1, 1},
    {0x01C6, 0x01C6, -2, 1},
    {0x01C8, 0x01C8, -1, 1},
    {0x01C9, 0x01C9, -2, 1},
    {0x01CB, 0x01CB, -1, 1},
    {0x01CC, 0x01CC, -2, 1},
    {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -79, 1},
    {0x01DF, 0x01EF, -1, 2},
    {0x01F2, 0x01F2, -1, 1},
    {0x01F3, 0x01F3, -2, 1},
    {0x01F5, 0x01F5, -1, 1},
    {0x01F9, 0x021F, -1, 2},
    {0x0223, 0x0233, -1, 2},
    {0x023C, 0x023C, -1, 1},
    {0x023F, 0x0240, 10815, 1},
    {0x0242, 0x0242, -1, 1},
    {0x0247, 0x024F, -1, 2},
    {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1},
    {0x0252, 0x0252, 10782, 1},
    {0x0253, 0x0253, -210, 1},
    {0x0254, 0x0254, -206, 1},
    {0x0256, 0x0257, -205, 1},
    {0x0259, 0x0259, -202, 1},
    {0x025B, 0x025B, -203, 1},
    {0x025C, 0x025C, 42319, 1},
    {0x0260, 0x0260, -205, 1},
    {0x0261, 0x0261, 42315, 1},
    {0x0263, 0x0263, -207, 1},
    {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1},
    {0x0268, 0x0268, -209, 1},
    {0x0269, 0x0269, -211, 1},
    {0x026A, 0x026A, 42308, 1},
    {0x026B, 0x026B, 10743, 1},
    {0x026C, 0x026C, 42305, 1},
    {0x026F, 0x026F, -211, 1},
    {0x0271, 0x0271, 10749, 1},
    {0x0272, 0x0272, -213, 1},
    {0x0275, 0x0275, -214, 1},
    {0x027D, 0x027D, 10727, 1},
    {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1},
    {0x0283, 0x0283, -218, 1},
    {0x0287, 0x0287, 42282, 1},
    {0x0288, 0x0288, -218, 1},
    {0x0289, 0x0289, -69, 1},
    {0x028A, 0x028B, -217, 1},
    {0x028C, 0x028C, -71, 1},
    {0x0292, 0x0292, -219, 1},
    {0x029D, 0x029D, 42261, 1},
    {0x029E, 0x029E, 42258, 1},
    {0x0345, 0x0345, 84, 1},
    {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1},
    {0x037B, 0x037D, 130, 1},
    {0x03AC, 0x03AC, -38, 1},
    {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1},
    {0x03C2, 0x03C2, -31, 1},
    {0x03C3, 0x03CB, -32, 1},
    {0x03CC, 0x03CC, -64, 1},
    {0x03CD, 0x03CE, -63, 1},
    {0x03D0, 0x03D0, -62, 1},
    {0x03D1, 0x03D1, -57, 1},
    {0x03D5, 0x03D5, -47, 1},
    {0x03D6, 0x03D6, -54, 1},
    {0x03D7, 0x03D7, -8, 1},
    {0x03D9, 0x03EF, -1, 2},
    {0x03F0, 0x03F0, -86, 1},
    {0x03F1, 0x03F1, -80, 1},
    {0x03F2, 0x03F2, 7, 1},
    {0x03F3, 0x03F3, -116, 1},
    {0x03F5, 0x03F5, -96, 1},
    {0x03F8, 0x03F8, -1, 1},
    {0x03FB, 0x03FB, -1, 1},
    {0x0430, 0x044F, -32, 1},
    {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2},
    {0x048B, 0x04BF, -1, 2},
    {0x04C2, 0x04CE, -1, 2},
    {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x052F, -1, 2},
    {0x0561, 0x0586, -48, 1},
    {0x10D0, 0x10FA, 3008, 1},
    {0x10FD, 0x10FF, 3008, 1},
    {0x13F8, 0x13FD, -8, 1},
    {0x1C80, 0x1C80, -6254, 1},
    {0x1C81, 0x1C81, -6253, 1},
    {0x1C82, 0x1C82, -6244, 1},
    {0x1C83, 0x1C84, -6242, 1},
    {0x1C85, 0x1C85, -6243, 1},
    {0x1C86, 0x1C86, -6236, 1},
    {0x1C87, 0x1C87, -6181, 1},
    {0x1C88, 0x1C88, 35266, 1},
    {0x1D79, 0x1D79, 35332, 1},
    {0x1D7D, 0x1D7D, 3814, 1},
    {0x1D8E, 0x1D8E, 35384, 1},
    {0x1E01, 0x1E95, -1, 2},
    {0x1E9B, 0x1E9B, -59, 1},
    {0x1EA1, 0x1EFF, -1, 2},
    {0x1F00, 0x1F07, 8, 1},
    {0x1F10, 0x1F15, 8, 1},
    {0x1F20, 0x1F27, 8, 1},
    {0x1F30, 0x1F37, 8, 1},
    {0x1F40, 0x1F45, 8, 1},
    {0x1F51, 0x1F57, 8, 2},
    {0x1F60, 0x1F67, 8, 1},
    {0x1F70, 0x1F71, 74, 1},
    {0x1F72, 0x1F75, 86, 1},
    {0x1F76, 0x1F77, 100, 1},
    {0x1F78, 0x1F79, 128, 1},
    {0x1F7A, 0x1F7B, 112, 1},
    {0x1F7C, 0x1F7D, 126, 1},
    {0x1F80, 0x1F87, 8, 1},
    {0x1F90, 0x1F97, 8, 1},
    {0x1FA0, 0x1FA7, 8, 1},
    {0x1FB0, 0x1FB1, 8, 1},
    {0x1FB3, 0x1FB3, 9, 1},
    {0x1FBE, 0x1FBE, -7205, 1},
    {0x1FC3, 0x1FC3, 9, 1},
    {0x1FD0, 0x1FD1, 8, 1},
    {0x1FE0, 0x1FE1, 8, 1},
    {0x1FE5, 0x1FE5, 7, 1},
    {0x1FF3, 0x1FF3, 9, 1},
    {0x214E, 0x214E, -28, 1},
    {0x2170, 0x217F, -16, 1},
    {0x2184, 0x2184, -1, 1},
    {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5F, -48, 1},
    {0x2C61, 0x2C61, -1, 1},
    {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1},
    {0x2C68, 0x2C6C, -1, 2},
    {0x2C73, 0x2C73, -1, 1},
    {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2},
    {0x2CEC, 0x2CEE, -1, 2},
    {0x2CF3, 0x2CF3, -1, 1},
    {0x2D00, 0x2D25, -7264, 1},
    {0x2D27, 0x2D27, -7264, 1},
    {0x2D2D, 0x2D2D, -7264, 1},
    {0xA641, 0xA66D, -1, 2},
    {0xA681, 0xA69B, -1, 2},
    {0xA723, 0xA72F, -1, 2},
    {0xA733, 0xA76F, -1, 2},
    {0xA77A, 0xA77C, -1, 2},
    {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1},
    {0xA791, 0xA793, -1, 2},
    {0xA794, 0xA794, 48, 1},
    {0xA797, 0xA7A9, -1, 2},
    {0xA7B5, 0xA7C3, -1, 2},
    {0xA7C8, 0xA7CA, -1, 2},
    {0xA7D1, 0xA7D1, -1, 1},
    {0xA7D7, 0xA7D9, -1, 2},
    {0xA7F6, 0xA7F6, -1, 1},
    {0xAB53, 0xAB53, -928, 1},
    {0xAB70, 0xABBF, -38864, 1},
    {0xFF41, 0xFF5A, -32, 1},
};

char16_t UpperChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // The table must stay sorted by First without overlaps: the search finds the first range that
  // starts after c, which leaves the one before it as the single candidate.
  auto it = std::upper_bound(std::begin(UpperRanges), std::end(UpperRanges), c,
                             [](char16_t v, const TUpperRange& r) { return v < r.First; });
  if (it == std::begin(UpperRanges)) return c;
  const TUpperRange& r = *(it - 1);
  // c may lie in the gap behind the range or between two steps of it; both mean that it has no
  // mapping.
  if (c > r.Last || (c - r.First) % r.Stride != 0) return c;
  return static_cast<char16_t>(c + r.Delta);
}

}  // namespace

// Works unit by unit, so the length and the positions stay the same, which StringReplaceSkipQuotes
// needs. Characters without a one-to-one mapping in the table, such as the German sharp s, stay as
// they are.
std::u16string WideUpperCase98(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = UpperChar(c);
  return out;
}

// Offset counts from 1 and the comparison heeds case. An empty SubStr matches at any offset up to
// one past the end of S.
bool StartsWith(std::u16string_view SubStr, std::u16string_view S, int64_t Offset) {
  if (Offset < 1) return false;
  size_t pos = static_cast<size_t>(Offset - 1);
  // pos is tested first because the unsigned subtraction would wrap if it exceeded the size.
  if (pos > S.size() || S.size() - pos < SubStr.size()) return false;
  return S.compare(pos, SubStr.size(), SubStr) == 0;
}

// Finds OldPattern without regard to case, outside double quotes, and copies the rest of S in its
// own case. Replacing AMPM by AM/PM turns h:mm ampm "ampm" into h:mm AM/PM "ampm". Inserted text
// is not searched again, and an empty pattern replaces nothing.
std::u16string StringReplaceSkipQuotes(std::u16string_view S, std::u16string_view OldPattern,
                                       std::u16string_view NewPattern) {
  std::u16string upper = WideUpperCase98(S);
  std::u16string oldUpper = WideUpperCase98(OldPattern);
  std::u16string out;
  out.reserve(S.size());
  bool inQuotes = false;
  size_t i = 0;
  while (i < S.size()) {
    if (S[i] == u'"') inQuotes = !inQuotes;
    // Positions in upper match those in S, and compare shortens the stretch near the end, so a
    // partial match there fails.
    if (!inQuotes && !oldUpper.empty() && upper.compare(i, oldUpper.size(), oldUpper) == 0) {
      out += NewPattern;
      i += oldUpper.size();
    } else {
      out += S[i++];
    }
  }
  return out;
}

// The shifted bounds are neither clipped nor checked; keeping them within the sheet is up to the
// caller.
TXlsCellRange OffsetRange(const TXlsCellRange& CellRange, int32_t DeltaRow, int32_t DeltaCol) {
  TXlsCellRange r = CellRange;
  r.Top += DeltaRow;
  r.Bottom += DeltaRow;
  r.Left += DeltaCol;
  r.Right += DeltaCol;
  return r;
}

void InitializeNamedRange(TXlsNamedRange& NamedRange) {
  NamedRange.Name.clear();
  NamedRange.RangeFormula.clear();
  NamedRange.OptionFlags = 0;
  NamedRange.NameSheetIndex = 0;
}

// --- Locale settings, numbers and dates in text ------------------------------

const TFormatSettings& GetDefaultLocaleFormatSettings() {
  // Read at the first call and kept until the program ends, so later changes of the locale are not
  // seen. Initialisation of a local static is thread-safe.
  static const TFormatSettings CachedRegionalCulture = ReadProcessLocaleFormatSettings();
  return CachedRegionalCulture;
}

const TFormatSettings& InvariantFormatSettings() {
  static const TFormatSettings CachedInvariantCulture;
  return CachedInvariantCulture;
}

void EnsureAMPM(TFormatSettings& Settings) {
  // Some locales, mostly those with a 24-hour clock, define no such marks; without a fallback,
  // morning and afternoon would look the same.
  if (Settings.TimeAMString.empty()) Settings.TimeAMString = u"AM";
  if (Settings.TimePMString.empty()) Settings.TimePMString = u"PM";
}

namespace {

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// Reads leading spaces, a sign, digits with a decimal point and an exponent, whatever the locale.
// Anything after that, even a space, refuses the text, and Value then keeps its old content.
bool TryStrToFloatInvariant(std::u16string_view s, long double& Value) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  std::string text;  // the number in the syntax of from_chars
  text.reserve(s.size() - i);
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    // A leading plus is dropped because from_chars does not accept one; the plus of an exponent
    // may stay.
    if (s[i] == u'-') text += '-';
    ++i;
  }
  size_t digits = 0;
  int64_t firstNonZero = -1;  // position of the first significant digit, relative to the point
  int64_t pointPos = 0;
  for (; i < s.size() && IsAsciiDigit(s[i]); ++i, ++digits, ++pointPos) {
    if (firstNonZero < 0 && s[i] != u'0') firstNonZero = pointPos;
    text += static_cast<char>(s[i]);
  }
  int64_t fracPos = pointPos;
  if (i < s.size() && s[i] == u'.') {
    text += '.';
    for (++i; i < s.size() && IsAsciiDigit(s[i]); ++i, ++digits, ++fracPos) {
      if (firstNonZero < 0 && s[i] != u'0') firstNonZero = fracPos;
      text += static_cast<char>(s[i]);
    }
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
  // not.
  if (digits == 0) return false;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    text += 'e';
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
      negative = s[i] == u'-';
      text += static_cast<char>(s[i]);
      ++i;
    }
    if (i >= s.size() || !IsAsciiDigit(s[i])) return false;
    for (; i < s.size() && IsAsciiDigit(s[i]); ++i) {
      text += static_cast<char>(s[i]);
      // Holding the count below a billion prevents overflow on long exponents; the digits still
      // reach text in full.
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - u'0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  long double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ptr != text.data() + text.size()) return false;
  // from_chars gives the same error for both directions, so the decimal magnitude decides. For
  // 1e5000 it is 5000 + 1, above zero and refused; for 1e-5000 it is -4999, which reads as zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is refused.
    if (firstNonZero < 0 || exponent + (pointPos - firstNonZero) > 0) return false;
    v = text[0] == '-' ? -0.0L : 0.0L;
  } else if (r.ec != std::errc()) {
    return false;
  }
  Value = v;
  return true;
}

namespace {

// A decimal integer as the platform reads one: spaces, sign, digits, nothing after.
bool TryStrToInt32(std::u16string_view s, int64_t& n) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!IsAsciiDigit(s[i])) return false;
    v = v * 10 + (s[i] - u'0');
    // Stops before v can overflow. The limit is one above the largest positive value so that
    // -2147483648 passes; the test after the sign refuses +2147483648.
    if (v > int64_t{2147483648}) return false;
  }
  if (negative) v = -v;
  if (v > int64_t{2147483647}) return false;
  n = v;
  return true;
}

}  // namespace

// Refuses a value without whole days when its text looks like a dotted date: "0.0.0" and "1.2"
// fail, while "10:30" passes because its first part is not an integer. A value with whole days
// passes unseen.
bool DateIsOk(std::u16string_view s, double v) {
  if (std::trunc(v) != 0) return true;
  std::u16string t(s);
  // The added point closes the last part, so the loop can treat it like the others.
  t += u'.';
  size_t pos = 0;
  for (int part = 1; part <= 3; ++part) {
    const size_t dot = t.find(u'.', pos);
    // Running out of parts at the second means a lone number, which passes; at the third it means
    // two numbers, which are refused.
    if (dot == std::u16string::npos) return part < 3;
    int64_t n = 0;
    if (!TryStrToInt32(std::u16string_view(t).substr(pos, dot - pos), n) || n < 0) return true;
    pos = dot + 1;
  }
  return false;
}

// Parses S and proposes a cell format from the given patterns or, where these are empty, the short
// ones of the settings. Value and dFormat may be filled even when DateIsOk makes the result false,
// so callers must go by the result.
bool QurTryStrToDateTime(std::u16string_view S, double& Value, std::u16string& dFormat, bool& HasDate,
                         bool& HasTime, std::u16string_view DateFormat, std::u16string_view TimeFormat,
                         const TFormatSettings* Settings) {
  dFormat.clear();
  HasDate = false;
  HasTime = false;
  try {
    const TFormatSettings& FormatSettings = Settings != nullptr ? *Settings : GetDefaultLocaleFormatSettings();
    // One look at each character for the separators.
    const char16_t dateSep = FormatSettings.DateSeparator != 0 ? FormatSettings.DateSeparator : u'.';
    const char16_t timeSep = FormatSettings.TimeSeparator != 0 ? FormatSettings.TimeSeparator : u':';
    bool dateMarks = false;
    for (const char16_t c : S) {
      // Point, slash and hyphen count as date marks in any locale, beside its own separator.
      dateMarks = dateMarks || c == u'.' || c == u'/' || c == u'-' || c == dateSep;
      HasTime = HasTime || c == u':' || c == timeSep;
    }
    // Without a date or time separator no text is taken, so most texts need no parse.
    if (!dateMarks && !HasTime) return false;
    double v = 0;
    if (!TryOleStrToDate(S, FormatSettings, v)) {
      // The scan may have set this on a mere colon, so it is cleared for text that did not parse.
      HasTime = false;
      return false;
    }
    Value = v;
    const bool result = DateIsOk(S, v);
    // A mark alone is not enough: 0.5 is noon without a day, so the value needs at least one whole
    // day.
    HasDate = dateMarks && std::trunc(v) > 0;
    if (!HasDate && !HasTime) return false;
    if (HasDate) dFormat = DateFormat.empty() ? FormatSettings.ShortDateFormat : DateFormat;
    if (HasTime) {
      // Date comes first, then a space and the time: the English defaults give M/d/yyyy h:mm
      // AM/PM.
      if (!dFormat.empty()) dFormat += u' ';
      dFormat += StringReplaceSkipQuotes(TimeFormat.empty() ? FormatSettings.ShortTimeFormat : TimeFormat, u"AMPM",
                                         u"AM/PM");
    }
    return result;
  } catch (...) {
    return false;
  }
}

// Gives "##" when the value cannot be formatted, whether TryFormatDateTime returns false or
// throws.
std::u16string TryFormatDateTime1904(std::u16string_view Fmt, double value, bool Dates1904,
                                     const TFormatSettings& LocalSettings) {
  try {
    std::u16string text;
    // Serials of the 1904 system are moved by Date1904Diff to the day count that TryFormatDateTime
    // is given otherwise.
    if (TryFormatDateTime(Fmt, Dates1904 ? value + Date1904Diff : value, LocalSettings, text)) return text;
  } catch (...) {
  }
  return u"##";
}

std::u16string TryFormatDateTime1904(std::u16string_view Fmt, double value, bool Dates1904) {
  return TryFormatDateTime1904(Fmt, value, Dates1904, GetDefaultLocaleFormatSettings());
}

}  // namespace rowvault

/*
 * Converts between UTF-16 and bytes in UTF-8, UTF-16 of either byte order, ASCII and Windows-1252.
 * One decoder, DecodeBytes, serves both DecodeText, which has all the bytes at once, and
 * TTextReader, which feeds it block by block and carries a cut-off sequence over to the next
 * round. EncodeText is its counterpart and serves TTextWriter, which holds back a high surrogate
 * until its other half arrives. Invalid input becomes a replacement character, or in strict mode
 * stops the reader with the line and byte offset.
 */
#include "util/UQurEncodings.h"

#include <algorithm>
#include <cstring>

#include "util/UQurMessages.h"

namespace rowvault {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five it leaves undefined.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// No real offset can have this value, so offset 0 remains a valid place for an error.
constexpr size_t NoBad = static_cast<size_t>(-1);

bool IsHigh(uint32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The UTF-8 sequence at p[0] (with n > 0 bytes available): its length when it
// is well-formed (Cp its code point); minus the length of its maximal
// ill-formed part when it is not; 0 when the bytes end inside a sequence whose
// beginning is well-formed.
inline int Utf8Sequence(const uint8_t* p, size_t n, uint32_t& Cp) {
  const uint32_t c = p[0];
  int len;
  // Limits for the second byte only. The lead bytes E0, ED, F0 and F4 narrow them; later bytes may
  // be anything from 80 to BF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c < 0x80) {
    Cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;     // overlong
    if (c == 0xED) hi = 0x9F;     // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;     // overlong
    if (c == 0xF4) hi = 0x8F;     // beyond U+10FFFF
  } else {
    // Stray continuation bytes, C0 and C1, which could only begin overlong forms, and F5 and above
    // are each wrong on their own.
    return -1;
  }
  // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for lengths 2, 3 and 4.
  uint32_t cp = c & (0x7Fu >> len);
  for (int k = 1; k < len; ++k) {
    // Reached only when the bytes so far were valid, so 0 means cut off and not wrong.
    if (static_cast<size_t>(k) >= n) return 0;
    const uint8_t b = p[k];
    // The offending byte is not counted, as it may begin the next character: E2 82 41 returns -2,
    // and 41 is then read as "A".
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return -k;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  Cp = cp;
  return len;
}

// Used and Units advance at different rates: a three-byte UTF-8 sequence gives one unit, a
// four-byte one gives two.
struct TDecoded {
  size_t Used = 0;     // bytes consumed
  size_t Units = 0;    // code units written
  size_t Bad = NoBad;  // strict: offset of the invalid sequence that stopped it
};

// Decodes whole sequences of [p, p + n) into Out (room for n units). A
// sequence cut off by the end waits for more bytes unless AtEnd.
TDecoded DecodeBytes(const uint8_t* p, size_t n, bool AtEnd, TTextEncoding Encoding, bool Strict, char16_t* Out) {
  TDecoded r;
  size_t i = 0, u = 0;
  // Returns false when decoding must stop, with i still at the bad sequence. Otherwise it writes
  // one U+FFFD for Len bytes and goes on. No branch writes more units than it takes bytes, which
  // is why n units of room are enough.
  auto bad = [&](size_t Len) {
    if (Strict) {
      r.Bad = i;
      return false;
    }
    Out[u++] = 0xFFFD;
    i += Len;
    return true;
  };
  switch (Encoding) {
    case TTextEncoding::teUtf8:
      while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (n - i >= 8) {
          uint64_t w;
          std::memcpy(&w, p + i, 8);
          // Tests the top bit of all eight bytes at once; one byte outside ASCII sends the group
          // to the slower path.
          if (w & 0x8080808080808080ull) break;
          for (int k = 0; k < 8; ++k) Out[u + k] = p[i + k];
          i += 8;
          u += 8;
        }
        // The fast loop can end exactly at n, and Utf8Sequence needs at least one byte.
        if (i >= n) break;
        uint32_t cp;
        const int len = Utf8Sequence(p + i, n - i, cp);
        if (len > 0) {
          if (cp < 0x10000) {
            Out[u++] = static_cast<char16_t>(cp);
          } else {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D, and its lower
            // ten, 0x200, give DE00.
            Out[u++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            Out[u++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
          }
          i += static_cast<size_t>(len);
        } else if (len == 0 && !AtEnd) {
          // The beginning of a sequence stays unused, so the caller can present it again with more
          // bytes behind it.
          break;
        } else if (!bad(len == 0 ? n - i : static_cast<size_t>(-len))) {
          break;
        }
      }
      break;
    case TTextEncoding::teAscii:
      while (i < n) {
        if (p[i] < 0x80) Out[u++] = p[i++];
        else if (!bad(1)) break;
      }
      break;
    case TTextEncoding::teAnsi:
      while (i < n) {
        const uint8_t b = p[i];
        // Outside 80 to 9F a byte equals its code point; only those 32 need the table.
        const char16_t c = b < 0x80 || b >= 0xA0 ? b : Cp1252High[b - 0x80];
        if (c != 0) {
          Out[u++] = c;
          ++i;
        } else if (Strict) {
          r.Bad = i;
          break;
        } else {
          Out[u++] = b;  // as Windows reads it
          ++i;
        }
      }
      break;
    case TTextEncoding::teUtf16LE:
    case TTextEncoding::teUtf16BE: {
      const bool le = Encoding == TTextEncoding::teUtf16LE;
      // Reads two bytes at k, so each use must first make sure that they are there.
      auto unit = [&](size_t k) -> uint32_t {
        return le ? p[k] | (uint32_t{p[k + 1]} << 8) : (uint32_t{p[k]} << 8) | p[k + 1];
      };
      while (n - i >= 2) {
        const uint32_t w = unit(i);
        if (!IsHigh(w) && !IsLow(w)) {
          Out[u++] = static_cast<char16_t>(w);
          i += 2;
        } else if (IsHigh(w) && n - i >= 4 && IsLow(unit(i + 2))) {
          Out[u++] = static_cast<char16_t>(w);
          Out[u++] = static_cast<char16_t>(unit(i + 2));
          i += 4;
        } else if (IsHigh(w) && n - i < 4) {
          // Cut by the end: the surrogate and what follows are one truncated sequence.
          if (!AtEnd || !bad(n - i)) break;
        } else if (!bad(2)) {
          // A low surrogate without a high one, or a high one followed by something else, costs
          // just its own two bytes, so the unit after it is still read.
          break;
        }
      }
      // Before the end of the input the single byte is left unused, to be joined by its other half
      // in the next block.
      if (r.Bad == NoBad && n - i == 1 && AtEnd) bad(1);  // an odd last byte
      break;
    }
  }
  r.Used = i;
  r.Units = u;
  return r;
}

void AppendCp1252(std::u16string_view Text, std::string& Out) {
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      Out += static_cast<char>(c);
      continue;
    }
    // Stands for whatever the code page lacks, unless the search below finds the character.
    char b = '?';
    for (int k = 0; k < 32; ++k) {
      // The undefined bytes read as their control characters, and write back so.
      if (Cp1252High[k] == c || (Cp1252High[k] == 0 && c == 0x80 + k)) {
        b = static_cast<char>(0x80 + k);
        break;
      }
    }
    // A surrogate pair is one character and gives one question mark, so its low half is skipped.
    if (IsHigh(c) && i + 1 < Text.size() && IsLow(Text[i + 1])) ++i;
    Out += b;
  }
}

}  // namespace

// Matches the whole name, ignoring ASCII case. Plain "utf-16" means little-endian. An unknown name
// leaves Encoding unchanged.
bool EncodingFromName(std::string_view Name, TTextEncoding& Encoding) {
  std::string n(Name);
  for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  struct TName {
    std::string_view Name;
    TTextEncoding Encoding;
  };
  static constexpr TName names[] = {
      {"utf-8", TTextEncoding::teUtf8},          {"utf8", TTextEncoding::teUtf8},
      {"utf-16", TTextEncoding::teUtf16LE},      {"utf-16le", TTextEncoding::teUtf16LE},
      {"utf-16be", TTextEncoding::teUtf16BE},    {"windows-1252", TTextEncoding::teAnsi},
      {"cp1252", TTextEncoding::teAnsi},         {"ascii", TTextEncoding::teAscii},
      {"us-ascii", TTextEncoding::teAscii},
  };
  for (const TName& e : names) {
    if (e.Name == n) {
      Encoding = e.Encoding;
      return true;
    }
  }
  return false;
}

// Each name returned here is also in the table of EncodingFromName and leads back to the same
// encoding.
std::string_view EncodingName(TTextEncoding Encoding) {
  switch (Encoding) {
    case TTextEncoding::teAscii: return "ascii";
    case TTextEncoding::teUtf8: return "utf-8";
    case TTextEncoding::teUtf16LE: return "utf-16";
    case TTextEncoding::teUtf16BE: return "utf-16be";
    case TTextEncoding::teAnsi: return "windows-1252";
  }
  return "ascii";
}

std::string_view ByteOrderMark(TTextEncoding Encoding) {
  switch (Encoding) {
    case TTextEncoding::teUtf8: return "\xEF\xBB\xBF";
    case TTextEncoding::teUtf16LE: return "\xFF\xFE";
    case TTextEncoding::teUtf16BE: return "\xFE\xFF";
    default: return {};
  }
}

// Encoding is changed only when a mark is found. Input shorter than a mark is cut by substr and
// simply compares unequal.
size_t DetectByteOrderMark(std::string_view Bytes, TTextEncoding& Encoding) {
  for (TTextEncoding e : {TTextEncoding::teUtf8, TTextEncoding::teUtf16LE, TTextEncoding::teUtf16BE}) {
    const std::string_view bom = ByteOrderMark(e);
    if (Bytes.substr(0, bom.size()) == bom) {
      Encoding = e;
      return bom.size();
    }
  }
  return 0;
}

// Appends to Out and does not clear it. A surrogate without its partner is written as a question
// mark in each encoding.
void EncodeText(std::u16string_view Text, TTextEncoding Encoding, std::string& Out) {
  const size_t n = Text.size();
  switch (Encoding) {
    case TTextEncoding::teUtf8:
      Out.reserve(Out.size() + n);
      for (size_t i = 0; i < n; ++i) {
        uint32_t c = Text[i];
        if (c < 0x80) {
          Out += static_cast<char>(c);
        } else if (c < 0x800) {
          Out += static_cast<char>(0xC0 | (c >> 6));
          Out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (IsHigh(c) && i + 1 < n && IsLow(Text[i + 1])) {
          // Reverses the split into surrogates: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
          // U+1F600. The increment steps over the low half.
          c = 0x10000 + ((c - 0xD800) << 10) + (Text[++i] - 0xDC00u);
          Out += static_cast<char>(0xF0 | (c >> 18));
          Out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          Out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (IsHigh(c) || IsLow(c)) {
          Out += '?';
        } else {
          Out += static_cast<char>(0xE0 | (c >> 12));
          Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          Out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      break;
    case TTextEncoding::teUtf16LE:
    case TTextEncoding::teUtf16BE: {
      const bool le = Encoding == TTextEncoding::teUtf16LE;
      Out.reserve(Out.size() + 2 * n);
      auto put = [&](uint32_t w) {
        Out += static_cast<char>(le ? w & 0xFF : w >> 8);
        Out += static_cast<char>(le ? w >> 8 : w & 0xFF);
      };
      for (size_t i = 0; i < n; ++i) {
        const uint32_t c = Text[i];
        if (IsHigh(c) && i + 1 < n && IsLow(Text[i + 1])) {
          put(c);
          put(Text[++i]);
        } else {
          put(IsHigh(c) || IsLow(c) ? uint32_t{'?'} : c);
        }
      }
      break;
    }
    case TTextEncoding::teAscii:
      Out.reserve(Out.size() + n);
      for (size_t i = 0; i < n; ++i) {
        const char16_t c = Text[i];
        if (IsHigh(c) && i + 1 < n && IsLow(Text[i + 1])) ++i;
        Out += c < 0x80 ? static_cast<char>(c) : '?';
      }
      break;
    case TTextEncoding::teAnsi:
      Out.reserve(Out.size() + n);
      AppendCp1252(Text, Out);
      break;
  }
}

// One unit per byte is the most that decoding can give, so the string is made that long and then
// cut. A byte order mark is not removed; it decodes to U+FEFF.
std::u16string DecodeText(std::string_view Bytes, TTextEncoding Encoding) {
  std::u16string out(Bytes.size(), u'\0');
  const TDecoded r = DecodeBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), true, Encoding,
                                 false, out.data());
  out.resize(r.Units);
  return out;
}

// Returns the length of the well-formed beginning. For 41 E2 82 that is 1 with Truncated set,
// since more bytes could complete the sequence; for 41 E2 41 it is 1 with Truncated false.
size_t Utf8ValidLength(std::string_view S, bool& Truncated) {
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  const size_t n = S.size();
  size_t i = 0;
  Truncated = false;
  while (i < n) {
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    uint32_t cp;
    const int len = Utf8Sequence(p + i, n - i, cp);
    if (len <= 0) {
      Truncated = len == 0;
      return i;
    }
    i += static_cast<size_t>(len);
  }
  return n;
}

// --- TTextReader ---------------------------------------------------------------

TTextReader::TTextReader(TStream& aIn, TTextEncoding aEncoding, bool aDetectBOM, bool aStrict)
    : FIn(aIn),
      FEncoding(aEncoding),
      FStrict(aStrict),
      FBytes(std::make_unique<uint8_t[]>(BlockSize + 8)),
      FChars(std::make_unique<char16_t[]>(BlockSize + 8)) {
  if (!aDetectBOM) return;
  // One read may bring fewer bytes than the longest mark, three, so reading goes on until they are
  // there or the input ends.
  while (FByteCount < 3 && ReadBytes()) {
  }
  const size_t bom = DetectByteOrderMark(
      std::string_view(reinterpret_cast<const char*>(FBytes.get()), FByteCount), FEncoding);
  std::memmove(FBytes.get(), FBytes.get() + bom, FByteCount - bom);
  FByteCount -= bom;
  // The mark is dropped from the buffer but still counted, so reported offsets include it.
  FOffset = bom;
}

// Adds behind the bytes still waiting in the buffer. Callers make sure there is room, because a
// read that returns nothing is taken as the end of the input, and that is final.
bool TTextReader::ReadBytes() {
  if (FInputEnded) return false;
  const int64_t n = FIn.Read(FBytes.get() + FByteCount, static_cast<int64_t>(BlockSize + 8 - FByteCount));
  if (n <= 0) {
    FInputEnded = true;
    return false;
  }
  FByteCount += static_cast<size_t>(n);
  return true;
}

// Replaces the characters of the previous call. The loop repeats when a block gave no characters,
// as when it held only the start of a sequence; once the input has ended, DecodeBytes resolves
// that remainder too. False means that no bytes are left.
bool TTextReader::Fill() {
  FPos = FEnd = 0;
  for (;;) {
    if (FByteCount < BlockSize) ReadBytes();
    if (FByteCount == 0) return false;
    const TDecoded r = DecodeBytes(FBytes.get(), FByteCount, FInputEnded, FEncoding, FStrict, FChars.get());
    // Must come before FLines and FOffset move on, because Fail adds this block's own counts to
    // them.
    if (r.Bad != NoBad) Fail(r.Bad, r.Units);
    // Lines are needed only for the message in Fail, which only strict decoding reaches, so other
    // readers skip the count.
    if (FStrict) FLines += static_cast<uint64_t>(std::count(FChars.get(), FChars.get() + r.Units, u'\n'));
    std::memmove(FBytes.get(), FBytes.get() + r.Used, FByteCount - r.Used);
    FByteCount -= r.Used;
    FOffset += r.Used;
    FEnd = r.Units;
    if (FEnd > 0) return true;
  }
}

void TTextReader::Fail(size_t BadByte, size_t UnitsBefore) {
  const uint64_t line = FLines + static_cast<uint64_t>(std::count(FChars.get(), FChars.get() + UnitsBefore, u'\n')) + 1;
  const std::string_view name = EncodingName(FEncoding);
  RaiseMsg(msg::ErrInvalidText, {std::u16string(name.begin(), name.end()), static_cast<int64_t>(line),
                                 static_cast<int64_t>(FOffset + BadByte)});
}

// --- TTextWriter ---------------------------------------------------------------

void TTextWriter::Write(std::u16string_view Text) {
  // An empty write must leave a held surrogate waiting, and the code below reads Text[0].
  if (Text.empty()) return;
  if (FHigh != 0) {
    const char16_t pair[2] = {FHigh, Text[0]};
    FHigh = 0;
    const bool whole = IsLow(Text[0]);
    // With a low half next, the two are encoded as one character. Otherwise the held half goes out
    // alone, as a question mark, and Text[0] is treated as ordinary text.
    EncodeText(std::u16string_view(pair, whole ? 2 : 1), FEncoding, FBuffer);
    if (whole) Text.remove_prefix(1);
  }
  // A pair cut between two writes is encoded once its second half comes.
  if (!Text.empty() && IsHigh(Text.back())) {
    FHigh = Text.back();
    Text.remove_suffix(1);
  }
  EncodeText(Text, FEncoding, FBuffer);
  if (FBuffer.size() >= FlushSize) WriteBuffer();
}

// Takes bytes that are already in the target encoding. A held surrogate is written out first, to
// keep the order, and can no longer be joined.
void TTextWriter::WriteEncoded(std::string_view Bytes) {
  if (Bytes.empty()) return;
  if (FHigh != 0) EncodeText(std::u16string_view(&FHigh, 1), FEncoding, FBuffer);
  FHigh = 0;
  FBuffer += Bytes;
  if (FBuffer.size() >= FlushSize) WriteBuffer();
}

// Ends a held surrogate as a question mark, so a call between the two halves of a pair loses the
// character: the second half then arrives alone as well.
void TTextWriter::Flush() {
  if (FHigh != 0) EncodeText(std::u16string_view(&FHigh, 1), FEncoding, FBuffer);
  FHigh = 0;
  WriteBuffer();
}

void TTextWriter::WriteBuffer() {
  if (FBuffer.empty()) return;
  // The buffer is cleared only after the write returns, so an exception from the stream leaves its
  // bytes in place.
  FOut.Write(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  FBuffer.clear();
}

}  // namespace rowvault

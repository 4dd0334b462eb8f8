/*
 * Parses, measures, compares and writes the Unicode string of BIFF8 records. The reading
 * constructor walks the record with a cursor that it leaves behind the string: header first, then
 * the characters, then the run and far-east blocks. Writing goes through one routine, Serialise,
 * which puts out the same order into a sink, either a stream or plain memory. The fl_Wide bit of
 * OptionFlags tells whether WideData or ShortData holds the characters, so flag and buffers have
 * to change together.
 */
#include "styles/UXlsStrings.h"

#include <algorithm>
#include <cstring>

#include "records/UXlsBaseRecords.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// A block whose size comes from the file is read in pieces, so that a bogus
// size fails with "Error reading record" before it costs its full allocation.
void ReadBlock(const TBaseRecord*& aRecord, int32_t& aPos, uint32_t aSize, std::vector<uint8_t>& Dest) {
  constexpr uint32_t Piece = 64 * 1024;
  Dest.clear();
  uint32_t Done = 0;
  while (Done < aSize) {
    uint32_t n = std::min(Piece, aSize - Done);
    Dest.resize(static_cast<size_t>(Done) + n);
    ReadMem(aRecord, aPos, static_cast<int32_t>(n), Dest.data() + Done);
    Done += n;
  }
}

struct TStreamSink {
  TOle2File& Stream;
  void Put(const void* p, size_t n) {
    if (n > 0) Stream.WriteMem(p, static_cast<int64_t>(n));
  }
  void PutWide(const std::u16string& s) {
    std::vector<uint8_t> b(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) SetWord(b.data(), 2 * i, s[i]);
    Put(b.data(), b.size());
  }
};

// Writes through a bare pointer that moves on with each Put and has no bound of its own: the
// target needs room for TotalSize bytes, less the length field when that is left out.
struct TPtrSink {
  uint8_t* Ptr;
  void Put(const void* p, size_t n) {
    if (n > 0) std::memcpy(Ptr, p, n);
    Ptr += n;
  }
  void PutWide(const std::u16string& s) {
    for (char16_t c : s) {
      SetWord(Ptr, 0, c);
      Ptr += 2;
    }
  }
};

// Writes exactly Size bytes: a longer Block is cut, a shorter one is filled up with zeros, at most
// 256 at a time. With Size 8 and 5 bytes in Block, those 5 and 3 zeros go out.
template <class Sink>
void PutBlock(Sink& Out, const std::vector<uint8_t>& Block, size_t Size) {
  size_t n = std::min(Size, Block.size());
  Out.Put(Block.data(), n);
  static constexpr uint8_t Zeros[256] = {};
  for (size_t Left = Size - n; Left > 0;) {
    size_t k = std::min(Left, sizeof Zeros);
    Out.Put(Zeros, k);
    Left -= k;
  }
}

}  // namespace

TExcelString::TExcelString(TStrLenLength aStrLenLength, const TBaseRecord*& aRecord, int32_t& Ofs)
    : StrLenLength(aStrLenLength) {
  uint8_t b[4];
  if (aStrLenLength == 1) {
    ReadMem(aRecord, Ofs, 1, b);
    StrLen = b[0];
  } else {
    ReadMem(aRecord, Ofs, 2, b);
    StrLen = GetWord(b, 0);
  }
  ReadMem(aRecord, Ofs, 1, &OptionFlags);
  uint8_t ActualOptionFlags = OptionFlags;
  if (HasRichText()) {
    ReadMem(aRecord, Ofs, 2, b);
    NumberRichTextFormats = GetWord(b, 0);
  }
  if (HasFarInfo()) {
    ReadMem(aRecord, Ofs, 4, b);
    FarEastDataSize = GetLongWord(b, 0);
  }

  if (StrLen > 0) {
    // Both buffers get room for all StrLen characters before ReadStr runs; OptionFlags as it
    // stands after the call decides which of them is kept.
    ShortData.assign(StrLen, '\0');
    WideData.assign(StrLen, u'\0');
    int32_t DestPos = 0;
    ReadStr(aRecord, Ofs, ShortData, StrLen, DestPos, ActualOptionFlags, OptionFlags, WideData);
  }
  if (OptionFlags & fl_Wide)
    std::string().swap(ShortData);
  else
    std::u16string().swap(WideData);

  if (NumberRichTextFormats > 0) {
    RichTextFormats.resize(4 * static_cast<size_t>(NumberRichTextFormats));
    ReadMem(aRecord, Ofs, static_cast<int32_t>(RichTextFormats.size()), RichTextFormats.data());
  }
  if (FarEastDataSize > 0) ReadBlock(aRecord, Ofs, FarEastDataSize, FarEastData);
}

TExcelString::TExcelString(TStrLenLength aStrLenLength, bool ForceWide, std::u16string_view s)
    : StrLenLength(aStrLenLength) {
  // The count field holds at most 255 (one byte) or 65,535 characters.
  if ((aStrLenLength == 1 && s.size() >= 256) || s.size() > 0xFFFF) RaiseMsg(msg::ErrInvalidStringRecord);
  StrLen = static_cast<uint16_t>(s.size());
  OptionFlags = (ForceWide || IsWide(s)) ? fl_Wide : 0;
  if (OptionFlags & fl_Wide) {
    WideData.assign(s);
  } else {
    ShortData.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) ShortData[i] = static_cast<char>(static_cast<uint8_t>(s[i]));
  }
}

std::u16string TExcelString::Value() const {
  if (OptionFlags & fl_Wide) return WideData;
  std::u16string r(ShortData.size(), u'\0');
  // Going through uint8_t avoids sign extension: byte 0xE9 becomes 0x00E9, where a signed char
  // would give 0xFFE9.
  for (size_t i = 0; i < ShortData.size(); ++i) r[i] = static_cast<uint8_t>(ShortData[i]);
  return r;
}

// For "abc" in 8-bit characters with a 16-bit count this gives 2 + 1 + 3 = 6; two runs add 2 + 8,
// for 16. Serialise has to put out the same number of bytes, so a new field belongs in both.
int64_t TExcelString::TotalSize() const {
  int64_t r = StrLenLength + 1 + static_cast<int64_t>(StrLen) * GetCharSize();
  if (HasRichText()) r += 2 + 4 * static_cast<int64_t>(NumberRichTextFormats);
  if (HasFarInfo()) r += 4 + static_cast<int64_t>(FarEastDataSize);
  return r;
}

template <class Sink>
void TExcelString::Serialise(Sink& Out, bool IncludeLen) const {
  uint8_t b[4];
  if (IncludeLen) {
    if (StrLenLength == 1) {
      b[0] = static_cast<uint8_t>(StrLen);
      Out.Put(b, 1);
    } else if (StrLenLength == 2) {
      SetWord(b, 0, StrLen);
      Out.Put(b, 2);
    } else {
      RaiseMsg(msg::ErrStrLenLength);
    }
  }
  Out.Put(&OptionFlags, 1);
  if (HasRichText()) {
    SetWord(b, 0, NumberRichTextFormats);
    Out.Put(b, 2);
  }
  if (HasFarInfo()) {
    SetLongWord(b, 0, FarEastDataSize);
    Out.Put(b, 4);
  }
  if (OptionFlags & fl_Wide)
    Out.PutWide(WideData);
  else
    Out.Put(ShortData.data(), ShortData.size());
  // The blocks are written with the sizes the header announces, whatever a
  // caller left in the vectors, so that TotalSize always holds.
  if (HasRichText()) PutBlock(Out, RichTextFormats, 4 * static_cast<size_t>(NumberRichTextFormats));
  if (HasFarInfo()) PutBlock(Out, FarEastData, FarEastDataSize);
}

void TExcelString::SaveToStream(TOle2File& DataStream, bool IncludeLen) const {
  TStreamSink Out{DataStream};
  Serialise(Out, IncludeLen);
}

void TExcelString::CopyToPtr(uint8_t* Ptr, int64_t aPos, bool IncludeLen) const {
  TPtrSink Out{Ptr + aPos};
  Serialise(Out, IncludeLen);
}

// Run and far-east contents take no part. The two widths order differently: 16-bit text compares
// character by character, so "b" comes after "aa", while 8-bit text puts the shorter first, so "b"
// comes before "aa".
int TExcelString::Compare(const TExcelString& Str2) const {
  if (StrLenLength != Str2.StrLenLength) return StrLenLength < Str2.StrLenLength ? -1 : 1;
  if (OptionFlags != Str2.OptionFlags) return OptionFlags < Str2.OptionFlags ? -1 : 1;
  if (OptionFlags & fl_Wide) {
    int c = WideData.compare(Str2.WideData);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return MyShortCompareStr(ShortData, Str2.ShortData);
}

int MyShortCompareStr(std::string_view S1, std::string_view S2) {
  if (S1.size() != S2.size()) return S1.size() < S2.size() ? -1 : 1;
  int c = S1.empty() ? 0 : std::memcmp(S1.data(), S2.data(), S1.size());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace rowvault

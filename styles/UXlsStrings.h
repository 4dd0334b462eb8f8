// The BIFF8 Unicode string that every record embedding text reads and writes,
// and the rich-text types shared by the cell layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ole2/UOle2Impl.h"

namespace rowvault {

class TBaseRecord;

// One rich-text run: the formatting of FirstChar (counted from 0) and the
// characters after it, up to the next run.
struct TRTFRun {
  uint16_t FirstChar = 0;
  uint16_t FontIndex = 0;
  bool operator==(const TRTFRun&) const = default;
};
using TRTFRunList = std::vector<TRTFRun>;

struct TRichString {
  std::u16string Value;
  TRTFRunList RTFRuns;
  bool operator==(const TRichString&) const = default;
};

using TStrLenLength = uint8_t;  // 1 or 2
using TCharSize = uint8_t;      // 1 or 2

class TExcelString {
public:
  // Option flag bits.
  static constexpr uint8_t fl_Wide = 0x01;
  static constexpr uint8_t fl_FarEast = 0x04;
  static constexpr uint8_t fl_RichText = 0x08;

  // Reads the string at Ofs of aRecord's body; on return aRecord and Ofs point
  // just after it, possibly inside a later CONTINUE record.
  TExcelString(TStrLenLength aStrLenLength, const TBaseRecord*& aRecord, int32_t& Ofs);
  // A string without runs or far-east data; 16-bit when ForceWide or when some
  // character needs it.
  TExcelString(TStrLenLength aStrLenLength, bool ForceWide, std::u16string_view s);

  TStrLenLength StrLenLength;
  uint16_t StrLen = 0;
  uint8_t OptionFlags = 0;
  std::u16string WideData;
  std::string ShortData;
  uint16_t NumberRichTextFormats = 0;
  std::vector<uint8_t> RichTextFormats;
  uint32_t FarEastDataSize = 0;
  std::vector<uint8_t> FarEastData;

  std::u16string Value() const;
  std::u16string GetValue() const { return Value(); }
  TCharSize GetCharSize() const { return (OptionFlags & fl_Wide) ? 2 : 1; }
  bool HasRichText() const { return (OptionFlags & fl_RichText) != 0; }
  bool HasFarInfo() const { return (OptionFlags & fl_FarEast) != 0; }

  // Bytes of the serialised form, length field included.
  int64_t TotalSize() const;
  void SaveToStream(TOle2File& DataStream, bool IncludeLen = true) const;
  // Writes the serialised form at Ptr + aPos; the caller sized the buffer.
  void CopyToPtr(uint8_t* Ptr, int64_t aPos, bool IncludeLen = true) const;

  // -1, 0 or 1: by length width, option flags, then characters.
  int Compare(const TExcelString& Str2) const;

private:
  template <class Sink>
  void Serialise(Sink& Out, bool IncludeLen) const;
};

// A shorter byte string first; of equal length, the first differing byte decides.
int MyShortCompareStr(std::string_view S1, std::string_view S2);

}  // namespace rowvault

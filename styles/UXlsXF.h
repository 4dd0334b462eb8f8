// Fonts, number formats and cell formats: the FONT, FORMAT, XF and STYLE records,
// their lists in the workbook globals, and the conversion between them and the
// format description of the access layer. Adding a format never duplicates a
// record: an equal FONT, FORMAT or XF is found and reused.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"
#include "util/UQurFormatSettings.h"

namespace rowvault {

// --- Format description ------------------------------------------------------

enum TQurFontStyle : uint8_t { flsBold, flsItalic, flsStrikeOut, flsSuperscript, flsSubscript };

class TQurFontStyleSet {
public:
  constexpr TQurFontStyleSet() = default;
  constexpr TQurFontStyleSet(std::initializer_list<TQurFontStyle> aStyles) {
    for (TQurFontStyle s : aStyles) Include(s);
  }
  constexpr bool Contains(TQurFontStyle s) const { return (FBits >> s) & 1u; }
  constexpr void Include(TQurFontStyle s) { FBits = static_cast<uint8_t>(FBits | (1u << s)); }
  constexpr void Exclude(TQurFontStyle s) { FBits = static_cast<uint8_t>(FBits & ~(1u << s)); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TQurFontStyleSet, TQurFontStyleSet) = default;

private:
  uint8_t FBits = 0;
};

enum TQurFontUnderline : uint8_t { fu_None, fu_Single, fu_Double, fu_SingleAccounting, fu_DoubleAccounting };

struct TQurFont {
  std::u16string Name;
  uint16_t Size20 = 0;     // height in twentieths of a point
  int32_t ColorIndex = 0;  // 1-based palette position: BIFF colour index - 7
  TQurFontStyleSet Style;
  TQurFontUnderline Underline = fu_None;
  uint8_t Family = 0;
  uint8_t CharSet = 0;
  friend bool operator==(const TQurFont&, const TQurFont&) = default;
};

// Values read from a file are kept as stored, also outside the named ones.
enum TQurBorderStyle : uint8_t {
  fbs_None,
  fbs_Thin,
  fbs_Medium,
  fbs_Dashed,
  fbs_Dotted,
  fbs_Thick,
  fbs_Double,
  fbs_Hair,
  fbs_Medium_dashed,
  fbs_Dash_dot,
  fbs_Medium_dash_dot,
  fbs_Dash_dot_dot,
  fbs_Medium_dash_dot_dot,
  fbs_Slanted_dash_dot,
};

enum TQurDiagonalBorder : uint8_t { fdb_None, fdb_DiagDown, fdb_DiagUp, fdb_Both };

struct TQurOneBorder {
  TQurBorderStyle Style = fbs_None;
  int32_t ColorIndex = 0;
  friend bool operator==(const TQurOneBorder&, const TQurOneBorder&) = default;
};

struct TQurBorders {
  TQurOneBorder Left, Right, Top, Bottom, Diagonal;
  TQurDiagonalBorder DiagonalStyle = fdb_None;
  friend bool operator==(const TQurBorders&, const TQurBorders&) = default;
};

enum TQurPatternStyle : uint8_t {
  TQurPatternStyle_Automatic,
  TQurPatternStyle_None,
  TQurPatternStyle_Solid,
  TQurPatternStyle_Gray50,
  TQurPatternStyle_Gray75,
  TQurPatternStyle_Gray25,
  TQurPatternStyle_Horizontal,
  TQurPatternStyle_Vertical,
  TQurPatternStyle_Down,
  TQurPatternStyle_Up,
  TQurPatternStyle_Checker,
  TQurPatternStyle_SemiGray75,
  TQurPatternStyle_LightHorizontal,
  TQurPatternStyle_LightVertical,
  TQurPatternStyle_LightDown,
  TQurPatternStyle_LightUp,
  TQurPatternStyle_Grid,
  TQurPatternStyle_CrissCross,
  TQurPatternStyle_Gray16,
  TQurPatternStyle_Gray8,
};

struct TQurFillPattern {
  TQurPatternStyle Pattern = TQurPatternStyle_Automatic;
  int32_t FgColorIndex = 0;
  int32_t BgColorIndex = 0;
  friend bool operator==(const TQurFillPattern&, const TQurFillPattern&) = default;
};

enum TQurHAlignment : uint8_t {
  fha_general,
  fha_left,
  fha_center,
  fha_right,
  fha_fill,
  fha_justify,
  fha_center_across_selection,
};

enum TQurVAlignment : uint8_t { fva_top, fva_center, fva_bottom, fva_justify, fva_distributed };

// A cell format as the access layer sees it. Colour indexes are 1-based palette
// positions: i stands for BIFF colour index i + 7.
struct TQurFormat {
  TQurFont Font;
  TQurBorders Borders;
  std::u16string Format;  // number format text
  TQurFillPattern FillPattern;
  TQurHAlignment HAlignment = fha_general;
  TQurVAlignment VAlignment = fva_top;
  bool Locked = false;
  bool Hidden = false;
  int32_t Parent = 0;  // read only: the parent word as stored (parent index * 16)
  bool WrapText = false;
  bool ShrinkToFit = false;
  uint8_t Rotation = 0;
  uint8_t Indent = 0;
  friend bool operator==(const TQurFormat&, const TQurFormat&) = default;
};

// --- Built-in number formats ---------------------------------------------------

inline constexpr int32_t MaxBuiltInFormat = 49;
// The first id of a workbook's own number formats.
inline constexpr int32_t FirstCustomFormat = 164;

// The text of built-in format Id (0 to 49; empty for General, for the ids
// without a built-in text and for any other id). Ids 14 and 22 follow the date
// order and separators of Settings.
std::u16string XlsBuiltInFormats(int32_t Id, const TFormatSettings& Settings = TFormatSettings());

// --- Records ---------------------------------------------------------------------

class TFontRecordList;
class TFormatRecordList;
//
// Records of the three lists below are never changed in place: a new format is a
// new record, and replacing one goes through the list.

class TFontRecord : public TBaseRecord {
public:
  // Refuses a body shorter than its fixed fields (14 bytes).
  TFontRecord(uint16_t aId, TRecordData aData);
  // The FONT record of a font description (name always in 16-bit characters).
  static std::unique_ptr<TFontRecord> CreateFromFont(const TQurFont& aFont);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  uint16_t Height() const { return GetWord(Data.data(), 0); }
  int32_t ColorIndex() const { return GetWord(Data.data(), 4) - 8; }  // 0-based palette position
  TQurFontStyleSet Style() const;
  TQurFontUnderline Underline() const;
  uint8_t Family() const { return Data[11]; }
  uint8_t Charset() const { return Data[12]; }
  // Read across CONTINUE records; a name that runs past the record fails with
  // "Error reading record".
  std::u16string Name() const;
  TQurFont QurFont() const;
};

class TFormatRecord : public TBaseRecord {
public:
  // Refuses a body without the format id.
  TFormatRecord(uint16_t aId, TRecordData aData);
  // A FORMAT record with a two-byte count, 8-bit unless a character needs 16.
  static std::unique_ptr<TFormatRecord> CreateFromData(std::u16string_view Fmt, uint16_t NewID);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  uint16_t FormatId() const { return GetWord(Data.data(), 0); }
  // Read across CONTINUE records, as FontRecord names.
  std::u16string Value() const;
};

class TXFRecord : public TBaseRecord {
public:
  static constexpr uint16_t XFDataSize = 20;

  // Refuses a body shorter than 20 bytes.
  TXFRecord(uint16_t aId, TRecordData aData);
  // The XF of a format description; adds its font and number format to the lists
  // when they are missing.
  static std::unique_ptr<TXFRecord> Create(const TQurFormat& Fmt, TFormatRecordList& FormatList,
                                           TFontRecordList& FontList);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  TQurFormat QurFormat(const TFontRecordList& FontList, TFormatRecordList& FormatList) const;

  uint16_t FontIndex() const { return GetWord(Data.data(), 0); }  // as stored: there is no font 4
  uint16_t FormatIndex() const { return GetWord(Data.data(), 2); }
  // The list position of the font; a font index that designates none gives 0.
  int32_t GetActualFontIndex(const TFontRecordList& FontList) const;

  uint16_t Options() const { return GetWord(Data.data(), 4); }
  bool Locked() const { return Options() & 0x1; }
  bool Hidden() const { return Options() & 0x2; }
  uint8_t HAlign() const { return Data[6] & 0x07; }
  bool WrapText() const { return Data[6] & 0x08; }
  uint8_t VAlign() const { return (Data[6] >> 4) & 0x07; }
  uint8_t Rotation() const { return Data[7]; }
  uint8_t Indent() const { return Data[8] & 0x0F; }
  bool ShrinkToFit() const { return Data[8] & 0x10; }

  // Border line styles (0 none) and BIFF colour indexes.
  uint8_t LeftBorderStyle() const { return Data[10] & 0x0F; }
  uint8_t RightBorderStyle() const { return Data[10] >> 4; }
  uint8_t TopBorderStyle() const { return Data[11] & 0x0F; }
  uint8_t BottomBorderStyle() const { return Data[11] >> 4; }
  uint8_t DiagonalBorderStyle() const { return (FillWord() >> 21) & 0x0F; }
  uint8_t LeftBorderColorIndex() const { return GetWord(Data.data(), 12) & 0x7F; }
  uint8_t RightBorderColorIndex() const { return (GetWord(Data.data(), 12) >> 7) & 0x7F; }
  uint8_t TopBorderColorIndex() const { return FillWord() & 0x7F; }
  uint8_t BottomBorderColorIndex() const { return (FillWord() >> 7) & 0x7F; }
  uint8_t DiagonalBorderColorIndex() const { return (FillWord() >> 14) & 0x7F; }
  // Which diagonals are drawn (TQurDiagonalBorder).
  uint8_t DiagonalStyle() const { return GetWord(Data.data(), 12) >> 14; }

  // Fill pattern as stored (0 none, 1 solid) and its BIFF colour indexes.
  uint8_t CellPattern() const { return static_cast<uint8_t>(FillWord() >> 26); }
  uint8_t CellFgColorIndex() const { return GetWord(Data.data(), 18) & 0x7F; }
  uint8_t CellBgColorIndex() const { return (GetWord(Data.data(), 18) >> 7) & 0x7F; }

private:
  uint32_t FillWord() const { return GetLongWord(Data.data(), 14); }
};

// STYLE records are kept as read.
class TStyleRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
};

// --- Lists -------------------------------------------------------------------
//
// Each list keeps a lookup index beside its records so that adding a format costs
// the same with ten records as with thousands. The index follows appends as they
// come and is rebuilt after any other change to the list.

class TFontRecordList : public TBaseRecordList {
public:
  TFontRecord* Items(size_t i) const { return static_cast<TFontRecord*>(TBaseRecordList::Items(i)); }
  TFontRecord* operator[](size_t i) const { return Items(i); }

  // The reference (as an XF holds it) of a FONT equal to aFont, appended when
  // there is none.
  int32_t AddFont(const TQurFont& aFont);

  // List position p is referred to as p, or p + 1 above 3: BIFF has no font 4.
  static int32_t PositionToReference(int32_t p) { return p > 3 ? p + 1 : p; }
  static int32_t ReferenceToPosition(int32_t f) { return f > 3 ? f - 1 : f; }

  void Notify(TBaseRecord* aItem, bool aAdded) override;

private:
  int32_t IndexOf(const TFontRecord& aFont);
  std::unordered_map<std::string_view, int32_t> FIndex;  // body -> first position
  size_t FIndexed = 0;                                   // slots covered by FIndex
};

class TFormatRecordList : public TBaseRecordList {
public:
  explicit TFormatRecordList(const TFormatSettings& aSettings = TFormatSettings());

  TFormatRecord* Items(size_t i) const { return static_cast<TFormatRecord*>(TBaseRecordList::Items(i)); }
  TFormatRecord* operator[](size_t i) const { return Items(i); }

  // The locale that ids 14 and 22 follow.
  void SetFormatSettings(const TFormatSettings& aSettings);
  const TFormatSettings& FormatSettings() const { return FSettings; }
  // The built-in text of Id with this list's locale.
  std::u16string BuiltInFormat(int32_t Id) const;

  // The id of the number format Fmt: a FORMAT record of the list, a built-in
  // format, or a new FORMAT record.
  int32_t AddFormat(std::u16string_view Fmt);
  // The text of format id FormatId; empty for an unknown id.
  std::u16string GetFormat(int32_t FormatId);
  // Binary search by id (sorting the list first when needed): true with the
  // record's position, or false with the position where it would go.
  bool Find(int32_t FormatId, int32_t& Index);
  void Sort();
  bool Sorted() const { return FSorted; }

  void Notify(TBaseRecord* aItem, bool aAdded) override;

private:
  const int32_t* FindText(std::u16string_view Fmt);
  uint16_t NewFormatId();
  TFormatSettings FSettings;
  std::u16string FShortDate, FShortDateTime;  // built-in 14 and 22 of FSettings
  std::array<std::u16string, MaxBuiltInFormat + 1> FBuiltIns;  // every built-in text of FSettings
  bool FSorted = true;
  std::unordered_map<std::u16string, int32_t> FIndex;  // text -> id of the first record
  size_t FIndexed = 0;
};

class TXFRecordList : public TBaseRecordList {
public:
  TXFRecord* Items(size_t i) const { return static_cast<TXFRecord*>(TBaseRecordList::Items(i)); }
  TXFRecord* operator[](size_t i) const { return Items(i); }

  // The first XF whose body starts with XF's body; false and Index -1 when none.
  bool FindFormat(const TXFRecord& XF, int32_t& Index);
  // Which colours the XFs and their fonts use, by 1-based palette position.
  std::vector<bool> GetUsedColors(int32_t ColorCount, const TFontRecordList& FontList) const;

  void Notify(TBaseRecord* aItem, bool aAdded) override;

private:
  std::unordered_map<std::string_view, int32_t> FIndex;  // first 20 body bytes -> first position
  size_t FIndexed = 0;
};

}  // namespace rowvault

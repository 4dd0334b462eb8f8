/*
 * Converts between format descriptions (TQurFormat, TQurFont) and the bodies of FONT, FORMAT and
 * XF records, and looks those records up in their lists. On the way in, TXFRecord::Create gets a
 * font reference and a format id from the two lists, which find or append the record, and packs
 * both into a 20-byte body. On the way out, QurFormat unpacks the body and resolves the same two
 * numbers through the lists. The lists share one scheme: a lookup first extends FIndex from slot
 * FIndexed to the end, and Notify drops the index after any change but an append. Font and XF
 * index keys are views into the record bodies, so an indexed body must not change.
 */
#include "styles/UXlsXF.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "styles/UXlsStrings.h"

namespace rowvault {

namespace {

// The view owns nothing and lives only as long as the record's body. aSize must not exceed
// DataSize().
std::string_view BodyKey(const TBaseRecord& r, size_t aSize) {
  return std::string_view(reinterpret_cast<const char*>(r.Data.data()), aSize);
}
std::string_view BodyKey(const TBaseRecord& r) { return BodyKey(r, r.DataSize()); }

// The text of a string of a record body, which may continue in CONTINUE records.
std::u16string ReadRecordString(const TBaseRecord* aRecord, int32_t aPos, TStrLenLength aStrLenLength) {
  // aStrLenLength is the width in bytes of the character count before the text: 1 for font names,
  // 2 for number formats.
  return TExcelString(aStrLenLength, aRecord, aPos).Value();
}

// A palette position of a format description as a 7-bit BIFF colour index.
uint32_t FreeColor(int32_t ColorIndex) { return static_cast<uint32_t>((int64_t{ColorIndex} + 7) & 0x7F); }
// Cell borders only take palette colours (8 to 63) or the automatic colour 64.
uint32_t SideColor(int32_t ColorIndex) { return std::clamp<uint32_t>(FreeColor(ColorIndex), 8, 64); }
// Stored 8 gives position 1 and stored 64 gives 57. Stored 0 to 7 lie below the palette and all
// give 1, so a border colour never reads as zero or negative.
int32_t ReadBorderColor(uint32_t c) { return c > 7 ? static_cast<int32_t>(c) - 7 : 1; }

// The position in the table is the format id, so an entry can't be added or dropped without
// shifting every id after it. Ids without a text hold an empty string to keep the place.
constexpr std::u16string_view BuiltInTexts[MaxBuiltInFormat + 1] = {
    u"",                               // 0: General
    u"0",
    u"0.00",
    u"#,##0",
    u"#,##0.00",
    u"", u"", u"", u"",                // 5 to 8
    u"0%",
    u"0.00%",
    u"0.00E+00",
    u"?/?",
    u"# ?\?/?\?",                      // 13 (no trigraph)
    u"mm/dd/YYYY",                     // 14: follows the locale
    u"DD-MMM-YY",
    u"DD-MMM",
    u"MMM-YY",
    u"h:mm AM/PM",
    u"h:mm:ss AM/PM",
    u"hh:mm",
    u"hh:mm:ss",
    u"mm/dd/YYYY hh:mm",               // 22: follows the locale
    u"", u"", u"", u"", u"", u"", u"", // 23 to 29
    u"", u"", u"", u"", u"", u"", u"", // 30 to 36
    u"#,##0 _$;-#,##0 _$",
    u"#,##0 _$;[Red]-#,##0 _$",
    u"#,##0.00 _$;-#,##0.00 _$",
    u"#,##0.00 _$;[Red]-#,##0.00 _$",
    u"", u"", u"", u"",                // 41 to 44
    u"mm:ss",
    u"[h]:mm:ss",
    u"mm:ss,0",
    u"##0.0E+0",
    u"@",
};

// The date part of built-ins 14 and 22 in the order of the locale's short date
// pattern; empty when the pattern names no year, month or day.
std::u16string LocaleDatePart(const TFormatSettings& Settings) {
  const std::u16string sep(1, Settings.DateSeparator);
  // The first year, month or day letter decides the whole order and the rest of the pattern is
  // ignored. With the separator '.', "d.M.yyyy" gives "dd.mm.YYYY"; with '-', "yyyy-MM-dd" gives
  // "YYYY-mm-dd".
  for (char16_t c : Settings.ShortDateFormat) {
    switch (c) {
      case u'y':
      case u'Y':
        return u"YYYY" + sep + u"mm" + sep + u"dd";
      case u'm':
      case u'M':
        return u"mm" + sep + u"dd" + sep + u"YYYY";
      case u'd':
      case u'D':
        return u"dd" + sep + u"mm" + sep + u"YYYY";
      default:
        break;
    }
  }
  return std::u16string();
}

}  // namespace

// --- Built-in formats ------------------------------------------------------------

// Without a locale (the C or POSIX one, whose settings are the defaults) the
// built-in formats are Excel's English (United States) ones, which Excel does
// not store in the file for the accounting formats either.
constexpr std::pair<int32_t, std::u16string_view> UnitedStatesTexts[] = {
    {5, u"\"$\"#,##0_);(\"$\"#,##0)"},
    {6, u"\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, u"\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, u"\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {14, u"m/d/yyyy"},
    {15, u"d-mmm-yy"},
    {16, u"d-mmm"},
    {17, u"mmm-yy"},
    {20, u"h:mm"},
    {21, u"h:mm:ss"},
    {22, u"m/d/yyyy h:mm"},
    {37, u"#,##0_);(#,##0)"},
    {38, u"#,##0_);[Red](#,##0)"},
    {39, u"#,##0.00_);(#,##0.00)"},
    {40, u"#,##0.00_);[Red](#,##0.00)"},
    {41, u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, u"_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)"},
    {43, u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
    {44, u"_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)"},
    {47, u"mm:ss.0"},
};

// Tries the United States texts first, then the locale's date order for 14 and 22, then the
// general table. The range check has to come first because Id indexes BuiltInTexts directly.
std::u16string XlsBuiltInFormats(int32_t Id, const TFormatSettings& Settings) {
  if (Id < 0 || Id > MaxBuiltInFormat) return std::u16string();
  // Only settings equal to the defaults in full take this path. Ids that UnitedStatesTexts doesn't
  // list, such as 9, fall through to BuiltInTexts.
  if (Settings == TFormatSettings()) {
    for (const auto& [id, text] : UnitedStatesTexts)
      if (id == Id) return std::u16string(text);
  }
  // Reached only with non-default settings, since both ids are in UnitedStatesTexts. A day-first
  // pattern with '.' and ':' as separators turns 22 into "dd.mm.YYYY hh:mm".
  if (Id == 14 || Id == 22) {
    std::u16string date = LocaleDatePart(Settings);
    if (date.empty()) return std::u16string(BuiltInTexts[Id]);
    if (Id == 22) date += u" hh" + std::u16string(1, Settings.TimeSeparator) + u"mm";
    return date;
  }
  return std::u16string(BuiltInTexts[Id]);
}

// --- TFontRecord -------------------------------------------------------------------

TFontRecord::TFontRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  // The accessors read offsets up to 13 without a check of their own, so this is what keeps them
  // inside the body.
  if (DataSize() < 14) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{aId}});
}

// Lays out 14 fixed bytes followed by the name with its one-byte count. Equal descriptions must
// give identical bytes, because TFontRecordList::IndexOf compares whole bodies.
std::unique_ptr<TFontRecord> TFontRecord::CreateFromFont(const TQurFont& aFont) {
  const TExcelString name(1, true, aFont.Name);  // font names are always written in 16-bit characters
  TRecordData d(14 + static_cast<size_t>(name.TotalSize()));
  uint8_t* p = d.data();
  SetWord(p, 0, aFont.Size20);
  SetWord(p, 2, static_cast<uint16_t>((aFont.Style.Contains(flsItalic) ? 0x0002 : 0) |
                                      (aFont.Style.Contains(flsStrikeOut) ? 0x0008 : 0)));
  // Position 1 is stored as 8. The sum is made in 64 bits so that a huge ColorIndex can't overflow
  // before it is cut to 16 bits.
  SetWord(p, 4, static_cast<uint16_t>(int64_t{aFont.ColorIndex} + 7));
  // Only two weights are written, and Style() takes exactly 700 as bold, so any other stored
  // weight comes back as 400 after a round trip through TQurFont.
  SetWord(p, 6, aFont.Style.Contains(flsBold) ? 700 : 400);
  // One field holds both scripts, so subscript wins when the set contains both.
  SetWord(p, 8, aFont.Style.Contains(flsSubscript) ? 2 : aFont.Style.Contains(flsSuperscript) ? 1 : 0);
  switch (aFont.Underline) {
    case fu_Single: p[10] = 0x01; break;
    case fu_Double: p[10] = 0x02; break;
    case fu_SingleAccounting: p[10] = 0x21; break;
    case fu_DoubleAccounting: p[10] = 0x22; break;
    default: p[10] = 0; break;
  }
  p[11] = aFont.Family;
  p[12] = aFont.CharSet;
  // Takes part in the body comparison like every other byte, so it needs a fixed value.
  p[13] = 0;
  name.CopyToPtr(p, 14);
  return std::make_unique<TFontRecord>(xlr_FONT, std::move(d));
}

// Goes through the constructor, so a replacement body that is too short is refused here too.
std::unique_ptr<TBaseRecord> TFontRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TFontRecord>(aId, std::move(aData));
}

TQurFontStyleSet TFontRecord::Style() const {
  TQurFontStyleSet s;
  const uint16_t options = GetWord(Data.data(), 2);
  if (GetWord(Data.data(), 6) == 700) s.Include(flsBold);
  if (options & 0x0002) s.Include(flsItalic);
  if (options & 0x0008) s.Include(flsStrikeOut);
  const uint16_t script = GetWord(Data.data(), 8);
  // Any other script value sets neither flag.
  if (script == 1) s.Include(flsSuperscript);
  if (script == 2) s.Include(flsSubscript);
  return s;
}

// The inverse of the switch in CreateFromFont. An unknown code reads as fu_None and would be
// written back as 0.
TQurFontUnderline TFontRecord::Underline() const {
  switch (Data[10]) {
    case 0x01: return fu_Single;
    case 0x02: return fu_Double;
    case 0x21: return fu_SingleAccounting;
    case 0x22: return fu_DoubleAccounting;
    default: return fu_None;
  }
}

std::u16string TFontRecord::Name() const { return ReadRecordString(this, 14, 1); }

TQurFont TFontRecord::QurFont() const {
  TQurFont f;
  f.Name = Name();
  f.Size20 = Height();
  // Read from the word itself because ColorIndex() is 0-based: a stored 8 is 1 here but 0 there.
  // CreateFromFont adds the same 7 back.
  f.ColorIndex = GetWord(Data.data(), 4) - 7;
  f.Style = Style();
  f.Underline = Underline();
  f.Family = Family();
  f.CharSet = Charset();
  return f;
}

// --- TFormatRecord -------------------------------------------------------------------

TFormatRecord::TFormatRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  // FormatId() reads these two bytes unchecked, and sorting and searching the list call it on
  // every record.
  if (DataSize() < 2) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{aId}});
}

// The body is the id in two bytes followed by the text with its own count. The caller picks NewID;
// nothing here checks that it is free.
std::unique_ptr<TFormatRecord> TFormatRecord::CreateFromData(std::u16string_view Fmt, uint16_t NewID) {
  const TExcelString text(2, false, Fmt);
  // The text has to fit one record body: there is no CONTINUE for a FORMAT we write.
  if (2 + text.TotalSize() > int64_t{MaxRecordDataSize} + 1) RaiseMsg(msg::ErrInvalidStringRecord);
  TRecordData d(2 + static_cast<size_t>(text.TotalSize()));
  SetWord(d.data(), 0, NewID);
  text.CopyToPtr(d.data(), 2);
  return std::make_unique<TFormatRecord>(xlr_FORMAT, std::move(d));
}

std::unique_ptr<TBaseRecord> TFormatRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TFormatRecord>(aId, std::move(aData));
}

std::u16string TFormatRecord::Value() const { return ReadRecordString(this, 2, 2); }

// --- TXFRecord -----------------------------------------------------------------------

TXFRecord::TXFRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  // A longer body is accepted and kept whole, which is why TXFRecordList::FindFormat has to deal
  // with sizes above 20.
  if (DataSize() < XFDataSize) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{aId}});
}

std::unique_ptr<TXFRecord> TXFRecord::Create(const TQurFormat& Fmt, TFormatRecordList& FormatList,
                                             TFontRecordList& FontList) {
  // Both calls may append to their lists, and those records stay even if a later step raises. The
  // XF itself is only returned, so adding it to a list is up to the caller.
  const int32_t fontRef = FontList.AddFont(Fmt.Font);
  const int32_t formatId = FormatList.AddFormat(Fmt.Format);

  TRecordData d(XFDataSize);
  uint8_t* p = d.data();
  SetWord(p, 0, static_cast<uint16_t>(fontRef));
  SetWord(p, 2, static_cast<uint16_t>(formatId));
  // A cell XF whose parent is style XF 0.
  SetWord(p, 4, static_cast<uint16_t>((Fmt.Locked ? 0x1 : 0) | (Fmt.Hidden ? 0x2 : 0)));
  // Horizontal alignment takes bits 0 to 2, wrapping bit 3 and vertical alignment bits 4 to 6.
  // Centred both ways with wrapping is 0x02 | 0x08 | 0x10 = 0x1A.
  p[6] = static_cast<uint8_t>((Fmt.HAlignment & 0x07) | (Fmt.WrapText ? 0x08 : 0) | ((Fmt.VAlignment & 0x07) << 4));
  p[7] = Fmt.Rotation;
  // Every attribute group is this XF's own.
  SetWord(p, 8, static_cast<uint16_t>((Fmt.Indent & 0x0F) | (Fmt.ShrinkToFit ? 0x10 : 0) | 0xFC00));
  const TQurBorders& b = Fmt.Borders;
  // Each byte holds two line styles, the first side in the low half. A thin left (1) and a double
  // right (6) give 0x61.
  p[10] = static_cast<uint8_t>((b.Left.Style & 0x0F) | ((b.Right.Style & 0x0F) << 4));
  p[11] = static_cast<uint8_t>((b.Top.Style & 0x0F) | ((b.Bottom.Style & 0x0F) << 4));
  // Left colour in bits 0 to 6, right colour in bits 7 to 13, diagonal directions in bits 14 and
  // 15. A default ColorIndex of 0 becomes 7, which SideColor raises to 8, so it reads back as
  // position 1.
  SetWord(p, 12,
          static_cast<uint16_t>(SideColor(b.Left.ColorIndex) | (SideColor(b.Right.ColorIndex) << 7) |
                                ((b.DiagonalStyle & 0x03) << 14)));
  // Automatic has no pattern code of its own: it is written as no fill, where
  // Pattern - 1 would give 63, which is no pattern at all.
  const uint32_t pattern =
      Fmt.FillPattern.Pattern == TQurPatternStyle_Automatic ? 0 : (uint32_t{Fmt.FillPattern.Pattern} - 1) & 0x3F;
  // From the low end: 7 bits each for the top, bottom and diagonal colours, 4 bits of diagonal
  // style, one bit left at zero, and 6 bits of pattern. The shifts must match the accessors built
  // on FillWord().
  SetLongWord(p, 14,
              SideColor(b.Top.ColorIndex) | (SideColor(b.Bottom.ColorIndex) << 7) |
                  (FreeColor(b.Diagonal.ColorIndex) << 14) | (uint32_t{b.Diagonal.Style & 0x0Fu} << 21) |
                  (pattern << 26));
  // Fill colours are not clamped as side colours are. Positions from -7 to 120 survive a round
  // trip, since the 7 added here is subtracted again in QurFormat.
  SetWord(p, 18,
          static_cast<uint16_t>(FreeColor(Fmt.FillPattern.FgColorIndex) |
                                (FreeColor(Fmt.FillPattern.BgColorIndex) << 7)));
  return std::make_unique<TXFRecord>(xlr_XF, std::move(d));
}

std::unique_ptr<TBaseRecord> TXFRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TXFRecord>(aId, std::move(aData));
}

// Reference 5 means position 4, as no font has number 4. The fallback of 0 is returned for an
// empty list as well, so callers check Count() before using the result.
int32_t TXFRecord::GetActualFontIndex(const TFontRecordList& FontList) const {
  const int32_t p = TFontRecordList::ReferenceToPosition(FontIndex());
  return p < 0 || static_cast<size_t>(p) >= FontList.Count() ? 0 : p;
}

// FormatList isn't const because GetFormat may sort it. Sorting moves positions but not ids, so
// the ids stored in XFs stay valid.
TQurFormat TXFRecord::QurFormat(const TFontRecordList& FontList, TFormatRecordList& FormatList) const {
  TQurFormat f;
  // A workbook without fonts (a damaged file) gives the empty font.
  if (FontList.Count() > 0) {
    // A slot of the list can be empty; the description then keeps its default font.
    if (const TFontRecord* font = FontList.Items(static_cast<size_t>(GetActualFontIndex(FontList))))
      f.Font = font->QurFont();
  }
  TQurBorders& b = f.Borders;
  b.Left = {static_cast<TQurBorderStyle>(LeftBorderStyle()), ReadBorderColor(LeftBorderColorIndex())};
  b.Right = {static_cast<TQurBorderStyle>(RightBorderStyle()), ReadBorderColor(RightBorderColorIndex())};
  b.Top = {static_cast<TQurBorderStyle>(TopBorderStyle()), ReadBorderColor(TopBorderColorIndex())};
  b.Bottom = {static_cast<TQurBorderStyle>(BottomBorderStyle()), ReadBorderColor(BottomBorderColorIndex())};
  b.Diagonal = {static_cast<TQurBorderStyle>(DiagonalBorderStyle()), ReadBorderColor(DiagonalBorderColorIndex())};
  b.DiagonalStyle = static_cast<TQurDiagonalBorder>(DiagonalStyle());
  f.Format = FormatList.GetFormat(FormatIndex());
  // Stored 0 becomes None (1) and stored 1 becomes Solid (2). Automatic never comes back: Create
  // writes it as 0, which reads as None.
  f.FillPattern.Pattern = static_cast<TQurPatternStyle>(CellPattern() + 1);
  // Nothing is forced into the palette here, unlike with borders: a stored 0 gives -7, and Create
  // turns that into 0 again.
  f.FillPattern.FgColorIndex = CellFgColorIndex() - 7;
  f.FillPattern.BgColorIndex = CellBgColorIndex() - 7;
  f.HAlignment = static_cast<TQurHAlignment>(HAlign());
  f.VAlignment = static_cast<TQurVAlignment>(VAlign());
  f.Rotation = Rotation();
  f.WrapText = WrapText();
  f.ShrinkToFit = ShrinkToFit();
  f.Indent = Indent();
  f.Locked = Locked();
  f.Hidden = Hidden();
  // Create ignores this value and always writes parent 0, so a description read from an XF with
  // another parent doesn't carry it over.
  f.Parent = Options() & 0xFFF0;
  return f;
}

// --- TStyleRecord --------------------------------------------------------------------

std::unique_ptr<TBaseRecord> TStyleRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TStyleRecord>(aId, std::move(aData));
}

// --- TFontRecordList -----------------------------------------------------------------

void TFontRecordList::Notify(TBaseRecord* aItem, bool aAdded) {
  TBaseRecordList::Notify(aItem, aAdded);
  // An append is picked up by the next lookup; anything else moves positions.
  if (aAdded && !FList.empty() && FList.back().get() == aItem) return;
  // After a removal or replacement the keys could point into a freed body and the positions could
  // be wrong, so the whole index goes instead of single entries.
  FIndex.clear();
  FIndexed = 0;
}

// Gives the first position whose body equals aFont's byte for byte, or -1. A hit is checked
// against the record itself, and a stale one leads to a second attempt on a fresh index.
int32_t TFontRecordList::IndexOf(const TFontRecord& aFont) {
  const std::string_view key = BodyKey(aFont);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The list can have shrunk without Notify being told; the index then covers slots that no
    // longer exist.
    if (FIndexed > Count()) {
      FIndex.clear();
      FIndexed = 0;
    }
    // emplace leaves an existing key alone, so among equal bodies the first position wins. Empty
    // slots are passed over but still counted in FIndexed.
    for (; FIndexed < Count(); ++FIndexed)
      if (const TFontRecord* r = Items(FIndexed)) FIndex.emplace(BodyKey(*r), static_cast<int32_t>(FIndexed));
    auto it = FIndex.find(key);
    if (it == FIndex.end()) return -1;
    const size_t p = static_cast<size_t>(it->second);
    if (p < Count() && Items(p) != nullptr && BodyKey(*Items(p)) == key) return it->second;
    // Positions moved without notice (an empty slot was removed): start over.
    FIndex.clear();
    FIndexed = 0;
  }
  return -1;
}

// Builds the record first and searches with its body, so what is compared is the stored form, not
// the description.
int32_t TFontRecordList::AddFont(const TQurFont& aFont) {
  std::unique_ptr<TFontRecord> font = TFontRecord::CreateFromFont(aFont);
  int32_t p = IndexOf(*font);
  if (p < 0) {
    // The position the record will get once appended. Position 4 is returned as reference 5. The
    // limit is checked before Add, so a refused font leaves the list unchanged.
    p = static_cast<int32_t>(Count());
    // An XF holds the reference in 16 bits.
    if (PositionToReference(p) > 0xFFFF)
      RaiseMsg(msg::ErrTooManyEntries, {int64_t{PositionToReference(p)}, int64_t{0xFFFF}});
    Add(std::move(font));
  }
  return PositionToReference(p);
}

// --- TFormatRecordList ---------------------------------------------------------------

TFormatRecordList::TFormatRecordList(const TFormatSettings& aSettings) { SetFormatSettings(aSettings); }

// FSettings must be set first, as the lines below read it. FIndex needs no reset: it holds only
// the texts of FORMAT records, which don't depend on the locale.
void TFormatRecordList::SetFormatSettings(const TFormatSettings& aSettings) {
  FSettings = aSettings;
  FShortDate = XlsBuiltInFormats(14, FSettings);
  FShortDateTime = XlsBuiltInFormats(22, FSettings);
  for (int32_t n = 0; n <= MaxBuiltInFormat; ++n) FBuiltIns[static_cast<size_t>(n)] = XlsBuiltInFormats(n, FSettings);
}

std::u16string TFormatRecordList::BuiltInFormat(int32_t Id) const {
  if (Id == 14) return FShortDate;
  if (Id == 22) return FShortDateTime;
  return XlsBuiltInFormats(Id, FSettings);
}

// Keeps two things right: FSorted, which Find and NewFormatId rely on, and the text index. The
// index survives an append even out of id order, because it maps to ids and not positions.
void TFormatRecordList::Notify(TBaseRecord* aItem, bool aAdded) {
  TBaseRecordList::Notify(aItem, aAdded);
  const bool appended = aAdded && !FList.empty() && FList.back().get() == aItem;
  // After ids 164 and 165, appending 170 keeps the flag and appending 160 clears it. Once cleared,
  // it stays so until Sort runs.
  if (aAdded && FSorted) {
    // An append in id order keeps the list sorted; any other addition does not.
    const size_t n = FList.size();
    FSorted = appended && aItem != nullptr &&
              (n == 1 || (FList[n - 2] != nullptr &&
                          static_cast<TFormatRecord*>(FList[n - 2].get())->FormatId() <=
                              static_cast<TFormatRecord*>(aItem)->FormatId()));
  } else if (!aAdded) {
    FSorted = false;  // the slot may stay behind empty
  }
  if (appended) return;
  FIndex.clear();
  FIndexed = 0;
}

// Rearranges FList directly, without going through Notify, and so has to reset the index and
// FSorted itself.
void TFormatRecordList::Sort() {
  // Dereferences both sides. The test for empty slots therefore comes before is_sorted, and the
  // erase before the sort.
  auto byId = [](const std::unique_ptr<TBaseRecord>& a, const std::unique_ptr<TBaseRecord>& b) {
    return static_cast<const TFormatRecord*>(a.get())->FormatId() <
           static_cast<const TFormatRecord*>(b.get())->FormatId();
  };
  const bool hasEmpty = std::any_of(FList.begin(), FList.end(), [](const auto& r) { return r == nullptr; });
  if (hasEmpty || !std::is_sorted(FList.begin(), FList.end(), byId)) {
    // Empty slots hold no format: they would only get in the way of the search.
    if (hasEmpty) FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
    // Stable, so records that share an id keep their order in the list.
    std::stable_sort(FList.begin(), FList.end(), byId);
    FIndex.clear();  // "first in list order" has changed
    FIndexed = 0;
  }
  FSorted = true;
}

// With ids 164, 165 and 170, a search for 168 looks at 165, then at 170, and ends with Index 2 and
// false. When an id occurs twice, Index is whichever record the halving meets first. Since the
// call may sort, positions taken earlier may no longer hold.
bool TFormatRecordList::Find(int32_t FormatId, int32_t& Index) {
  if (!FSorted || (!FList.empty() && FList.back() == nullptr)) Sort();
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(Count()) - 1;
  while (hi >= lo) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t id = Items(static_cast<size_t>(mid))->FormatId();
    if (id < FormatId) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (id == FormatId) {
        Index = mid;
        return true;
      }
    }
  }
  Index = lo;
  return false;
}

// A record of the list wins over the built-in text, so a workbook can redefine a built-in id.
std::u16string TFormatRecordList::GetFormat(int32_t FormatId) {
  int32_t index = 0;
  if (Find(FormatId, index)) return Items(static_cast<size_t>(index))->Value();
  return BuiltInFormat(FormatId);
}

// The pointer leads into FIndex and is good only until the index is cleared, so AddFormat copies
// the id at once.
const int32_t* TFormatRecordList::FindText(std::u16string_view Fmt) {
  if (FIndexed > Count()) {
    FIndex.clear();
    FIndexed = 0;
  }
  // For a text that occurs more than once, the id of the first record is kept.
  for (; FIndexed < Count(); ++FIndexed)
    if (const TFormatRecord* r = Items(FIndexed)) FIndex.emplace(r->Value(), r->FormatId());
  auto it = FIndex.find(std::u16string(Fmt));
  return it == FIndex.end() ? nullptr : &it->second;
}

uint16_t TFormatRecordList::NewFormatId() {
  // The next line but one takes the last record for the highest id, which holds only in a sorted
  // list without empty slots.
  if (!FSorted || (!FList.empty() && FList.back() == nullptr)) Sort();
  if (Count() == 0) return FirstCustomFormat;
  // With a highest id of 200 the result is 201. With built-in ids alone, such as 14, the lower
  // limit lifts it to 164.
  const int32_t next = Items(Count() - 1)->FormatId() + 1;
  if (next <= 0xFFFF) return static_cast<uint16_t>(std::max(next, FirstCustomFormat));
  // The highest id is taken: use the first free one instead of wrapping onto an
  // id in use.
  int32_t candidate = FirstCustomFormat;
  // Walks the sorted ids to the first gap. With 164, 165, 165, 167 and 65535 the candidate rises
  // to 166, the repeated 165 is passed over, and 167 ends the loop, giving 166.
  for (size_t i = 0; i < Count() && candidate <= 0xFFFF; ++i) {
    const int32_t id = Items(i)->FormatId();
    if (id == candidate) ++candidate;
    else if (id > candidate) break;
  }
  // Reached when each id from 164 to 65535 is in use.
  if (candidate > 0xFFFF) RaiseMsg(msg::ErrTooManyEntries, {int64_t{candidate}, int64_t{0xFFFF}});
  return static_cast<uint16_t>(candidate);
}

int32_t TFormatRecordList::AddFormat(std::u16string_view Fmt) {
  // Records are searched before the built-in texts, so a text the workbook already stores keeps
  // its stored id.
  if (const int32_t* id = FindText(Fmt)) return *id;
  // The built-in texts as this list reads them, so that a format reads back as given.
  for (int32_t n = 0; n <= MaxBuiltInFormat; ++n)
    if (Fmt == FBuiltIns[static_cast<size_t>(n)] && (n == 0 || !FBuiltIns[static_cast<size_t>(n)].empty())) return n;
  const uint16_t id = NewFormatId();
  std::unique_ptr<TFormatRecord> r = TFormatRecord::CreateFromData(Fmt, id);
  // An id above all others leaves the list sorted. One that fills a gap clears FSorted through
  // Notify, and the next Find sorts again.
  Add(std::move(r));
  return id;
}

// --- TXFRecordList -------------------------------------------------------------------

void TXFRecordList::Notify(TBaseRecord* aItem, bool aAdded) {
  TBaseRecordList::Notify(aItem, aAdded);
  if (aAdded && !FList.empty() && FList.back().get() == aItem) return;
  // As with fonts, both the keys and the positions depend on the records that were there before.
  FIndex.clear();
  FIndexed = 0;
}

// A 20-byte XF goes through the index; a longer one is compared record by record. In both cases a
// record that goes on after XF's bytes still matches.
bool TXFRecordList::FindFormat(const TXFRecord& XF, int32_t& Index) {
  Index = -1;
  const size_t n = XF.DataSize();
  // The constructor refuses shorter bodies, so a different size here means more than 20 bytes.
  if (n != TXFRecord::XFDataSize) {
    // Only the bodies we build are indexed; anything longer is compared in full.
    for (size_t i = 0; i < Count(); ++i) {
      const TXFRecord* r = Items(i);
      // The length test comes first because BodyKey would otherwise read past the end of a shorter
      // record.
      if (r != nullptr && r->DataSize() >= n && BodyKey(*r, n) == BodyKey(XF)) {
        Index = static_cast<int32_t>(i);
        return true;
      }
    }
    return false;
  }
  const std::string_view key = BodyKey(XF);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (FIndexed > Count()) {
      FIndex.clear();
      FIndexed = 0;
    }
    for (; FIndexed < Count(); ++FIndexed)
      if (const TXFRecord* r = Items(FIndexed))
        FIndex.emplace(BodyKey(*r, TXFRecord::XFDataSize), static_cast<int32_t>(FIndexed));
    auto it = FIndex.find(key);
    if (it == FIndex.end()) return false;
    const size_t p = static_cast<size_t>(it->second);
    // Only the first 20 bytes are compared, matching how the keys were made.
    if (p < Count() && Items(p) != nullptr && BodyKey(*Items(p), n) == key) {
      Index = it->second;
      return true;
    }
    FIndex.clear();
    FIndexed = 0;
  }
  return false;
}

std::vector<bool> TXFRecordList::GetUsedColors(int32_t ColorCount, const TFontRecordList& FontList) const {
  std::vector<bool> used(static_cast<size_t>(std::max(ColorCount, 0)), false);
  // BIFF colour 8 marks slot 1. The result has ColorCount slots including slot 0, so position 56
  // is reported only when ColorCount is at least 57. Colours outside the range are ignored.
  auto mark = [&used](int64_t biffColor) {
    const int64_t i = biffColor - 7;
    if (i >= 0 && i < static_cast<int64_t>(used.size())) used[static_cast<size_t>(i)] = true;
  };
  for (size_t i = 0; i < Count(); ++i) {
    const TXFRecord* xf = Items(i);
    if (xf == nullptr) continue;
    // A side without a line still stores a colour, as Create writes at least 8 there, so the style
    // decides whether the colour counts.
    if (xf->LeftBorderStyle() != 0) mark(xf->LeftBorderColorIndex());
    if (xf->RightBorderStyle() != 0) mark(xf->RightBorderColorIndex());
    if (xf->TopBorderStyle() != 0) mark(xf->TopBorderColorIndex());
    if (xf->BottomBorderStyle() != 0) mark(xf->BottomBorderColorIndex());
    if (xf->DiagonalBorderStyle() != 0) mark(xf->DiagonalBorderColorIndex());
    const uint8_t pattern = xf->CellPattern();
    if (pattern != 0) mark(xf->CellFgColorIndex());
    // A solid fill (1) shows just its foreground colour, so the background counts only for the
    // other patterns.
    if (pattern != 0 && pattern != 1) mark(xf->CellBgColorIndex());
    // Without this test the fallback position 0 would be looked up in an empty list.
    if (FontList.Count() > 0)
      if (const TFontRecord* font = FontList.Items(static_cast<size_t>(xf->GetActualFontIndex(FontList))))
        mark(GetWord(font->Data.data(), 4));
  }
  return used;
}

}  // namespace rowvault

/*
 * Checks the FONT, FORMAT and XF records of a BIFF8 workbook and the lists that hold them. Records
 * are made in two ways, from raw bytes as a loader would and from TQurFont or TQurFormat
 * descriptions, and the results are compared as stored bytes, as accessor values and as
 * descriptions read back. An XF body holds references into the font and format lists, so building
 * one from a description may first add to those lists. The list tests mix lookups with edits,
 * because a lookup has to keep matching the list after a delete, insert or replacement. The last
 * test loads the style records of a corpus of workbooks and compares them field by field with what
 * the Python library xlrd reports.
 */
#include "styles/UXlsXF.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "tests/TestPython.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using Bytes = std::vector<uint8_t>;

// Passes the bytes to the record constructor unchanged, so a test can give it bodies that the
// description-based factories would not write, such as truncated ones.
template <class T>
std::unique_ptr<T> MakeRecord(uint16_t aId, const Bytes& aBody) {
  return std::make_unique<T>(aId, TRecordData(aBody.data(), aBody.size()));
}

Bytes BodyOf(const TBaseRecord& r) { return Bytes(r.Data.data(), r.Data.data() + r.DataSize()); }

// Turns a raise into a comparable string. The marker text for the quiet case lets one EXPECT_EQ
// cover both outcomes. An exception that is not an Exception passes through and fails the test.
std::string RaisedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return Utf16ToUtf8(e.Message());
  }
  return "(nothing raised)";
}

// Colours in a description count from 1, and a FONT body stores them 7 higher, so the default 1
// becomes 8. Size20 is in twentieths of a point, which makes 200 a 10 point font.
TQurFont Font(std::u16string aName, uint16_t aSize20 = 200, int32_t aColor = 1, TQurFontStyleSet aStyle = {}) {
  TQurFont f;
  f.Name = std::move(aName);
  f.Size20 = aSize20;
  f.ColorIndex = aColor;
  f.Style = aStyle;
  return f;
}

// An XF body with the given font reference and format id, everything else 0.
Bytes XFBody(uint16_t aFont, uint16_t aFormat) {
  Bytes b(20, 0);
  SetWord(b.data(), 0, aFont);
  SetWord(b.data(), 2, aFormat);
  return b;
}

// A FONT body as files store it: 8-bit name unless wide.
Bytes FontBody(uint16_t aWeight, uint16_t aScript, uint8_t aUnderline, std::string_view aName = "Arial") {
  // The 16 bytes are 14 fixed ones, the name length at offset 14 and the string option byte at 15.
  // The option byte stays 0, meaning one byte per character. The length has one byte, so names
  // passed here must not exceed 255 characters.
  Bytes b(16, 0);
  SetWord(b.data(), 0, 200);
  SetWord(b.data(), 4, 0x7FFF);
  SetWord(b.data(), 6, aWeight);
  SetWord(b.data(), 8, aScript);
  b[10] = aUnderline;
  b[14] = static_cast<uint8_t>(aName.size());
  b.insert(b.end(), aName.begin(), aName.end());
  return b;
}

// --- Font index rule -------------------------------------------------------------

TEST(FontIndexRule, XFFontIndexDesignatesListPosition) {
  // Six fonts sit at positions 0 to 5, but the references handed out skip 4, so the fifth font is
  // referred to as 5 and the sixth as 6.
  TFontRecordList fonts;
  std::vector<int32_t> refs;
  for (int i = 0; i < 6; ++i) refs.push_back(fonts.AddFont(Font(u"F" + std::u16string(1, u'0' + i))));
  EXPECT_EQ(refs, (std::vector<int32_t>{0, 1, 2, 3, 5, 6})) << "BIFF has no font 4";

  struct Case {
    uint16_t Ref;
    int32_t Position;
  };
  // A reference above 4 loses one to give the position: 5 gives 4 and 6 gives 5. Reference 4 lands
  // on position 3. Reference 7 would be position 6, past the six fonts, so it falls back to font
  // 0, as does 0xFFFF.
  const Case cases[] = {{0, 0}, {3, 3}, {4, 3}, {5, 4}, {6, 5}, {7, 0}, {0xFFFF, 0}};
  TFormatRecordList formats;
  for (const Case& c : cases) {
    auto xf = MakeRecord<TXFRecord>(xlr_XF, XFBody(c.Ref, 0));
    EXPECT_EQ(xf->GetActualFontIndex(fonts), c.Position) << "font index " << c.Ref;
    EXPECT_EQ(xf->QurFormat(fonts, formats).Font.Name, u"F" + std::u16string(1, u'0' + c.Position));
  }
}

TEST(FontIndexRule, IndexPastASmallListReadsFontZero) {
  // With three fonts the last position is 2. References 3 and 4 both mean position 3 and 5 means
  // position 4, so each of them falls back to position 0.
  TFontRecordList fonts;
  for (int i = 0; i < 3; ++i) fonts.AddFont(Font(u"F" + std::u16string(1, u'0' + i)));
  for (uint16_t ref : {3, 4, 5}) {
    auto xf = MakeRecord<TXFRecord>(xlr_XF, XFBody(ref, 0));
    EXPECT_EQ(xf->GetActualFontIndex(fonts), 0) << ref;
  }
  // With no font to fall back on, the result is a default TQurFont rather than a failure, so code
  // that formats cells need not check for an empty list.
  TFontRecordList none;
  TFormatRecordList formats;
  auto xf = MakeRecord<TXFRecord>(xlr_XF, XFBody(2, 0));
  EXPECT_EQ(xf->QurFormat(none, formats).Font, TQurFont()) << "a workbook without FONT records";
}

// --- FONT ------------------------------------------------------------------------

TEST(FontRecord, BuiltFromDescriptionByteForByte) {
  TQurFont f = Font(u"Arial", 200, 1, {flsBold, flsItalic, flsStrikeOut});
  f.Underline = fu_DoubleAccounting;
  f.Family = 2;
  f.CharSet = 0xCC;
  auto r = TFontRecord::CreateFromFont(f);
  EXPECT_EQ(r->Id, xlr_FONT);
  // The body in order: height 200 (0xC8), flags 0x0A for italic 2 plus strikeout 8, colour 8 from
  // index 1, weight 700 (0x02BC), script 0, underline 0x22, family, character set, a zero byte,
  // then length 5 and option byte 1 for a 16-bit name. Bold appears in the weight and not in the
  // flags.
  EXPECT_EQ(BodyOf(*r), (Bytes{0xC8, 0, 0x0A, 0, 8, 0, 0xBC, 0x02, 0, 0, 0x22, 2, 0xCC, 0, 5, 1,
                               'A', 0, 'r', 0, 'i', 0, 'a', 0, 'l', 0}));

  // Both script styles are set at once, although the body has one script field. Colour 3 is stored
  // as 10, and without bold the weight is 400 (0x0190).
  TQurFont sub = Font(u"", 180, 3, {flsSuperscript, flsSubscript});
  auto s = TFontRecord::CreateFromFont(sub);
  EXPECT_EQ(BodyOf(*s), (Bytes{0xB4, 0, 0, 0, 10, 0, 0x90, 0x01, 2, 0, 0, 0, 0, 0, 0, 1}))
      << "subscript wins over superscript; an empty name is still written 16-bit";
}

TEST(FontRecord, DescriptionsReadBack) {
  std::vector<TQurFont> cases;
  cases.push_back(Font(u"Arial", 200, 1));
  cases.push_back(Font(u"Times New Roman", 240, 56, {flsBold, flsItalic}));
  cases.push_back(Font(u"\u5B8B\u4F53", 180, 0x7FFF - 7, {flsStrikeOut, flsSuperscript}));  // system text colour
  // The lowest colour that survives the trip: -7 is stored as 0 and reads back as -7. The empty
  // name checks that a length of 0 is not taken for missing data.
  cases.push_back(Font(u"", 1, -7, {flsSubscript}));
  // 255 characters is the longest name the one-byte length can express, and 0xFFFF is the largest
  // height the 16-bit field holds.
  cases.push_back(Font(std::u16string(255, u'x'), 0xFFFF, 9));
  for (TQurFontUnderline u : {fu_Single, fu_Double, fu_SingleAccounting, fu_DoubleAccounting}) {
    cases.push_back(Font(u"Courier", 200, 2));
    cases.back().Underline = u;
    cases.back().Family = 3;
    cases.back().CharSet = 0xEE;
  }
  for (const TQurFont& f : cases) {
    auto r = TFontRecord::CreateFromFont(f);
    EXPECT_EQ(r->QurFont(), f) << Utf16ToUtf8(f.Name);
    EXPECT_EQ(r->ColorIndex(), f.ColorIndex - 1) << "accessor counts the palette from 0";
  }
  // One character more no longer fits the length byte. Building the record has to raise, since a
  // cast would store 256 as length 0.
  EXPECT_EQ(RaisedMessage([] { TFontRecord::CreateFromFont(Font(std::u16string(256, u'x'))); }),
            "Invalid String record");
}

TEST(FontRecord, LoadedFieldsTable) {
  struct Case {
    uint16_t Weight;
    uint16_t Script;
    uint8_t Underline;
    TQurFontStyleSet Style;
    TQurFontUnderline Expected;
  };
  // Bold requires a weight of exactly 700, so 600 and 701 are both plain. A script value of 3
  // gives neither superscript nor subscript, and underline codes other than 1, 2, 0x21 and 0x22
  // read as no underline.
  const Case cases[] = {
      {700, 0, 0, {flsBold}, fu_None},         {600, 0, 0, {}, fu_None},
      {701, 0, 1, {}, fu_Single},              {400, 1, 2, {flsSuperscript}, fu_Double},
      {400, 2, 0x21, {flsSubscript}, fu_SingleAccounting}, {400, 3, 0x22, {}, fu_DoubleAccounting},
      {400, 0, 3, {}, fu_None},                {400, 0, 0x23, {}, fu_None},
  };
  for (const Case& c : cases) {
    auto r = MakeRecord<TFontRecord>(xlr_FONT, FontBody(c.Weight, c.Script, c.Underline));
    EXPECT_EQ(r->Style(), c.Style) << c.Weight << " " << c.Script;
    EXPECT_EQ(r->Underline(), c.Expected) << int{c.Underline};
    EXPECT_EQ(r->Name(), u"Arial");
    EXPECT_EQ(r->QurFont().ColorIndex, 0x7FFF - 7);
  }
}

TEST(FontRecord, NameContinuesInContinueRecord) {
  Bytes body = FontBody(400, 0, 0, "abc");
  // Overrides the length that FontBody wrote for "abc", so the reader has to look past the end of
  // this body for the rest.
  body[14] = 6;  // three more characters in the CONTINUE, 16-bit
  auto r = MakeRecord<TFontRecord>(xlr_FONT, body);
  // A continued string starts with an option byte of its own. Here 1 switches to 16-bit characters
  // although the first half was 8-bit, and the bytes 0x3B, 0x04 form U+043B.
  const Bytes cont = {1, 'd', 0, 'e', 0, 0x3B, 0x04};
  r->AddContinue(MakeRecord<TContinueRecord>(xlr_CONTINUE, cont));
  EXPECT_EQ(r->Name(), u"abcde\u043B");

  // The copy has to bring the CONTINUE along. Without it the name would fail to read and TotalSize
  // would be smaller than the original's.
  auto copy = r->CopyTo();
  ASSERT_NE(dynamic_cast<TFontRecord*>(copy.get()), nullptr);
  EXPECT_EQ(static_cast<TFontRecord*>(copy.get())->Name(), u"abcde\u043B");
  EXPECT_EQ(copy->TotalSize(), r->TotalSize());
}

// --- Damaged bodies ------------------------------------------------------------------

TEST(StyleRecords, ShortBodiesAreRefused) {
  // MinSize is the smallest body each constructor accepts. The loop tries one byte less, an empty
  // body and the exact size. For FONT the limit of 14 stops before the name length, so a record
  // that passes may still have no readable name.
  struct Case {
    uint16_t Id;
    size_t MinSize;
    std::function<void(const Bytes&)> Make;
    const char* Message;
  };
  const Case cases[] = {
      {xlr_FONT, 14, [](const Bytes& b) { MakeRecord<TFontRecord>(xlr_FONT, b); }, "Record with ID 0x31 is invalid"},
      {xlr_FORMAT, 2, [](const Bytes& b) { MakeRecord<TFormatRecord>(xlr_FORMAT, b); },
       "Record with ID 0x41E is invalid"},
      {xlr_XF, 20, [](const Bytes& b) { MakeRecord<TXFRecord>(xlr_XF, b); }, "Record with ID 0xE0 is invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedMessage([&] { c.Make(Bytes(c.MinSize - 1, 0)); }), c.Message);
    EXPECT_EQ(RaisedMessage([&] { c.Make(Bytes()); }), c.Message);
    EXPECT_EQ(RaisedMessage([&] { c.Make(Bytes(c.MinSize, 0)); }), "(nothing raised)");
  }
}

TEST(StyleRecords, TextsPastTheBodyFailWithoutReadingOutOfBounds) {
  // The constructor accepts 14 bytes, yet the name length would be at offset 14, just past the
  // end. The failure therefore comes when the name is read, not when the record is made.
  auto noName = MakeRecord<TFontRecord>(xlr_FONT, Bytes(14, 0));
  EXPECT_EQ(RaisedMessage([&] { noName->Name(); }), "Error reading record");

  Bytes font = FontBody(400, 0, 0, "Arial");
  font[14] = 40;  // claims more characters than the body holds
  auto longName = MakeRecord<TFontRecord>(xlr_FONT, font);
  EXPECT_EQ(RaisedMessage([&] { longName->QurFont(); }), "Error reading record");

  // The id 0x00A4 is 164 and the length claims 9 characters, but two follow. The id stays readable
  // because it does not depend on the text.
  auto format = MakeRecord<TFormatRecord>(xlr_FORMAT, Bytes{0xA4, 0, 9, 0, 0, '0', '.'});
  EXPECT_EQ(format->FormatId(), 164);
  EXPECT_EQ(RaisedMessage([&] { format->Value(); }), "Error reading record");
}

// --- Built-in number formats -----------------------------------------------------------

TEST(BuiltInFormats, TextsOfEveryId) {
  // An id missing here is expected to give an empty text. The backslashes in the text of id 13
  // keep the sequence of two question marks and a slash from being read as a trigraph in older C++
  // modes.
  const std::map<int32_t, std::u16string> texts = {
      {1, u"0"},
      {2, u"0.00"},
      {3, u"#,##0"},
      {4, u"#,##0.00"},
      {9, u"0%"},
      {10, u"0.00%"},
      {11, u"0.00E+00"},
      {12, u"?/?"},
      {13, u"# ?\?/?\?"},
      // Without a locale, the English (United States) texts: 5 to 8, 14 to 17,
      // 22 and 37 to 44 were zero-padded or locale forms before.
      {5, u"\"$\"#,##0_);(\"$\"#,##0)"},
      {6, u"\"$\"#,##0_);[Red](\"$\"#,##0)"},
      {7, u"\"$\"#,##0.00_);(\"$\"#,##0.00)"},
      {8, u"\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
      {14, u"m/d/yyyy"},
      {15, u"d-mmm-yy"},
      {16, u"d-mmm"},
      {17, u"mmm-yy"},
      {18, u"h:mm AM/PM"},
      {19, u"h:mm:ss AM/PM"},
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
      {45, u"mm:ss"},
      {46, u"[h]:mm:ss"},
      {47, u"mm:ss.0"},
      {48, u"##0.0E+0"},
      {49, u"@"},
  };
  // The range runs past both ends of the table and through its gaps, such as 0 and 23 to 36, so an
  // id without a text has to come back empty rather than read a neighbouring entry.
  for (int32_t id = -1; id <= 51; ++id) {
    auto it = texts.find(id);
    EXPECT_EQ(XlsBuiltInFormats(id), it == texts.end() ? u"" : it->second) << "id " << id;
  }
  EXPECT_EQ(XlsBuiltInFormats(164), u"");
}

// Once the settings differ from the defaults, the built-in texts change as a group: ids 5, 41 and
// 44 have none, and times become zero-padded, as in hh:mm:ss for id 21.
TEST(BuiltInFormats, ALocaleKeepsItsOwnAccountingAndDateTexts) {
  TFormatSettings german;
  german.ShortDateFormat = u"dd.MM.yyyy";
  german.DateSeparator = u'.';
  german.CurrencyString = u"\u20AC";
  const std::pair<int32_t, std::u16string_view> texts[] = {
      {5, u""}, {14, u"dd.mm.YYYY"}, {21, u"hh:mm:ss"}, {47, u"mm:ss,0"}, {15, u"DD-MMM-YY"}, {16, u"DD-MMM"}, {37, u"#,##0 _$;-#,##0 _$"},
      {40, u"#,##0.00 _$;[Red]-#,##0.00 _$"}, {41, u""}, {44, u""},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(XlsBuiltInFormats(id, german), text) << "id " << id;
}

TEST(BuiltInFormats, DateFormatsFollowTheLocale) {
  struct Case {
    std::u16string ShortDate;
    char16_t DateSep, TimeSep;
    std::u16string Id14, Id22;
  };
  // The short date supplies the order of the parts and the separators come from their own fields.
  // For d.M.yyyy with dots the first letter is d, so the order is day, month, year, and the parts
  // are padded to dd.mm.YYYY whatever their width in the setting. A two-digit YY also becomes
  // YYYY. The first row shows that M/d/yyyy with the usual separators takes the unpadded English
  // texts instead.
  const Case cases[] = {
      {u"M/d/yyyy", u'/', u':', u"m/d/yyyy", u"m/d/yyyy h:mm"},  // no locale: Excel's English texts
      {u"MM/dd/yyyy", u'/', u':', u"mm/dd/YYYY", u"mm/dd/YYYY hh:mm"},
      {u"dd.MM.yyyy", u'.', u':', u"dd.mm.YYYY", u"dd.mm.YYYY hh:mm"},
      {u"d.M.yyyy", u'.', u'.', u"dd.mm.YYYY", u"dd.mm.YYYY hh.mm"},
      {u"yyyy-MM-dd", u'-', u':', u"YYYY-mm-dd", u"YYYY-mm-dd hh:mm"},
      {u"Dd/MM/YY", u'/', u':', u"dd/mm/YYYY", u"dd/mm/YYYY hh:mm"},
      {u"gg YY/M/d", u'/', u':', u"YYYY/mm/dd", u"YYYY/mm/dd hh:mm"},  // the first y, m or d decides
      {u"'x' gg", u'-', u'.', u"mm/dd/YYYY", u"mm/dd/YYYY hh:mm"},     // none: the English default
      {u"", u'-', u'.', u"mm/dd/YYYY", u"mm/dd/YYYY hh:mm"},
  };
  for (const Case& c : cases) {
    TFormatSettings s;
    s.ShortDateFormat = c.ShortDate;
    s.DateSeparator = c.DateSep;
    s.TimeSeparator = c.TimeSep;
    EXPECT_EQ(XlsBuiltInFormats(14, s), c.Id14) << Utf16ToUtf8(c.ShortDate);
    EXPECT_EQ(XlsBuiltInFormats(22, s), c.Id22) << Utf16ToUtf8(c.ShortDate);
  }
}

TEST(FormatList, BuiltInsFollowTheListsLocale) {
  TFormatSettings german;
  german.ShortDateFormat = u"dd.MM.yyyy";
  german.DateSeparator = u'.';
  TFormatRecordList formats(german);
  // The text equals built-in 14 under this list's locale, so the id comes back without a FORMAT
  // record being added, as the count of 0 below confirms.
  EXPECT_EQ(formats.AddFormat(u"dd.mm.YYYY"), 14);
  EXPECT_EQ(formats.AddFormat(u"dd.mm.YYYY hh:mm"), 22);
  EXPECT_EQ(formats.Count(), 0u);
  EXPECT_EQ(formats.AddFormat(u"mm/dd/YYYY"), 164) << "the English text is not built in here";
  EXPECT_EQ(formats.GetFormat(14), u"dd.mm.YYYY");

  // The locale changes while the list is in use. The German date now has to stop matching built-in
  // 14 and get a record of its own, id 165, so texts remembered from the old settings must not be
  // used.
  formats.SetFormatSettings(TFormatSettings());
  EXPECT_EQ(formats.GetFormat(22), u"m/d/yyyy h:mm");
  EXPECT_EQ(formats.AddFormat(u"mm/dd/YYYY"), 164) << "a FORMAT record comes before the built-ins";
  EXPECT_EQ(formats.AddFormat(u"dd.mm.YYYY"), 165);
}

// --- FORMAT list -----------------------------------------------------------------------

void AddRecords(TFormatRecordList& l, std::initializer_list<std::pair<uint16_t, std::u16string_view>> aFormats) {
  // Adds records with the ids given, in the order given. AddFormat would pick its own ids and
  // reuse existing texts, which would hide the cases these tests set up.
  for (auto& [id, text] : aFormats) l.Add(TFormatRecord::CreateFromData(text, id));
}

TEST(FormatList, AddFormatReusesRecordsAndBuiltIns) {
  TFormatRecordList formats;
  // The ids are deliberately out of order and below 164. Record 8 has a text other than built-in
  // 8, so finding it proves that the record itself was searched.
  AddRecords(formats, {{5, u"\"$\"#,##0_);(\"$\"#,##0)"}, {8, u"\"$\"#,##0.00"}, {6, u"x"}});
  struct Step {
    std::u16string Text;
    int32_t Id;
    size_t Count;
  };
  // The steps run in order on one list, and each Count includes what earlier steps added. The
  // empty text maps to id 0 without a record. The first new text gets 164 although the highest id
  // is 8, because custom ids start there.
  const Step steps[] = {
      {u"0.00", 2, 3},
      {u"", 0, 3},
      {u"@", 49, 3},
      {u"#,##0.00_);[Red](#,##0.00)", 40, 3},  // the built-in text of a process without a locale
      {u"x", 6, 3},
      {u"\"$\"#,##0.00", 8, 3},
      {u"0.000", 164, 4},  // highest id 8: the first custom id
      {u"0.000", 164, 4},
      {u"0.0000", 165, 5},
      {u"dd-mmm-yy", 166, 6},  // texts are compared case-sensitively
      {u"0.00 ", 167, 7},
      {u"X", 168, 8},
  };
  for (const Step& s : steps) {
    // The total size is read before the call so that the growth can be compared with the TotalSize
    // of the one new record. A total that drifted from its records would show here.
    const int64_t before = formats.GetTotalSize();
    const size_t countBefore = formats.Count();
    EXPECT_EQ(formats.AddFormat(s.Text), s.Id) << Utf16ToUtf8(s.Text);
    EXPECT_EQ(formats.Count(), s.Count) << Utf16ToUtf8(s.Text);
    if (s.Count > countBefore) {
      EXPECT_EQ(formats.GetTotalSize() - before, formats.Items(formats.Count() - 1)->TotalSize());
      EXPECT_EQ(formats.Items(formats.Count() - 1)->Value(), s.Text);
    }
  }
}

TEST(FormatList, RecordWinsOverBuiltInText) {
  TFormatRecordList formats;
  AddRecords(formats, {{170, u"0.00"}});
  // From text to id, the record with 170 is preferred over built-in 2. From id to text, id 2 still
  // gives the built-in text, because no record carries that id.
  EXPECT_EQ(formats.AddFormat(u"0.00"), 170);
  EXPECT_EQ(formats.GetFormat(2), u"0.00");
}

TEST(FormatList, NewIdsFollowTheHighestId) {
  struct Case {
    std::vector<uint16_t> Ids;
    int32_t NewId;
  };
  // The next id is one above the highest, but at least 164: with 200 present it is 201, with 163
  // it is 164. When the highest is 0xFFFF there is no next one, so the lowest free id from 164 is
  // taken, which is 165 while 164 and 166 are in use.
  const Case cases[] = {
      {{}, 164},
      {{200, 170, 5}, 201},
      {{163}, 164},
      {{164}, 165},
      {{0xFFFF, 164, 166}, 165},  // no wrap onto an id in use
      {{0xFFFF, 165}, 164},
  };
  for (const Case& c : cases) {
    TFormatRecordList formats;
    // The generated texts are two characters long, so none equals "new" and AddFormat cannot
    // return an existing record instead of choosing an id.
    for (uint16_t id : c.Ids) formats.Add(TFormatRecord::CreateFromData(u"f" + std::u16string(1, u'a' + id % 26), id));
    EXPECT_EQ(formats.AddFormat(u"new"), c.NewId) << c.Ids.size();
  }
}

TEST(FormatList, RecordLayout) {
  auto narrow = TFormatRecord::CreateFromData(u"0.0\u00E9", 164);
  // The layout is the id, a 16-bit character count, the option byte and the characters. U+00E9
  // fits in one byte, so the text stays narrow.
  EXPECT_EQ(BodyOf(*narrow), (Bytes{0xA4, 0, 4, 0, 0, '0', '.', '0', 0xE9}));
  auto wide = TFormatRecord::CreateFromData(u"0\u20AC", 0x1234);
  // A single character above 0xFF makes the whole text 16-bit, including the plain 0 in front of
  // it. The count remains 2 because it counts characters, not bytes.
  EXPECT_EQ(BodyOf(*wide), (Bytes{0x34, 0x12, 2, 0, 1, '0', 0, 0xAC, 0x20}));
  EXPECT_EQ(wide->Value(), u"0\u20AC");

  // The text has to fit one record.
  EXPECT_EQ(RaisedMessage([] { TFormatRecord::CreateFromData(std::u16string(8219, u'0'), 164); }),
            "(nothing raised)");
  // A BIFF8 record body holds at most 8224 bytes, and 5 go to the id, count and option byte. That
  // leaves 8219 narrow characters. The wide text below needs 5 + 2 * 4110 = 8225 bytes and is one
  // byte too long as well.
  EXPECT_EQ(RaisedMessage([] { TFormatRecord::CreateFromData(std::u16string(8220, u'0'), 164); }),
            "Invalid String record");
  EXPECT_EQ(RaisedMessage([] { TFormatRecord::CreateFromData(std::u16string(4110, u'\u20AC'), 164); }),
            "Invalid String record");
}

TEST(FormatList, GetFormatAndFind) {
  TFormatRecordList formats;
  AddRecords(formats, {{180, u"c"}, {5, u"a"}, {170, u"b"}});
  // Adding does not sort. The order by id is set up by the first lookup that needs it.
  EXPECT_FALSE(formats.Sorted());
  EXPECT_EQ(formats.GetFormat(5), u"a") << "a record overrides the built-in text";
  EXPECT_EQ(formats.GetFormat(170), u"b");
  EXPECT_EQ(formats.GetFormat(2), u"0.00");
  EXPECT_EQ(formats.GetFormat(171), u"");
  EXPECT_EQ(formats.GetFormat(-1), u"");
  // The lookups above have sorted the list, so the record with id 5, added second, is now at
  // position 0. A position kept from before a lookup may therefore refer to another record
  // afterwards.
  EXPECT_TRUE(formats.Sorted());
  EXPECT_EQ(formats.Items(0)->FormatId(), 5);
  EXPECT_EQ(formats.Items(2)->FormatId(), 180);

  int32_t index = -1;
  EXPECT_TRUE(formats.Find(170, index));
  EXPECT_EQ(index, 1);
  // A failed search still sets the index, to the place where the id would be inserted. For 175
  // that is 2, between 170 and 180. For 200 it is 3, which equals the count and is not a valid
  // item.
  EXPECT_FALSE(formats.Find(175, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(formats.Find(200, index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(formats.Find(0, index));
  EXPECT_EQ(index, 0);

  formats.Add(TFormatRecord::CreateFromData(u"d", 190));
  EXPECT_TRUE(formats.Sorted()) << "an append in id order keeps the order";
  // An id below the last one breaks the order and clears the flag. The next Find has to sort again
  // before searching, which puts 100 at position 1, between 5 and 170.
  formats.Add(TFormatRecord::CreateFromData(u"e", 100));
  EXPECT_FALSE(formats.Sorted());
  EXPECT_TRUE(formats.Find(100, index));
  EXPECT_EQ(index, 1);
}

TEST(FormatList, LookupFollowsChangesToTheList) {
  TFormatRecordList formats;
  EXPECT_EQ(formats.AddFormat(u"a"), 164);
  EXPECT_EQ(formats.AddFormat(u"b"), 165);
  // Removes "a" with id 164. Adding the text again gives 166, one above the remaining 165, so the
  // freed id is not handed out again here.
  formats.Delete(0);
  EXPECT_EQ(formats.AddFormat(u"a"), 166) << "the deleted record is not found any more";
  // Replaces "b" with a record of id 170. Both sides of the change have to be noticed: "c" is
  // found under 170, while "b" is gone and gets 171, following the new highest id.
  formats.SetItem(0, TFormatRecord::CreateFromData(u"c", 170));
  EXPECT_EQ(formats.AddFormat(u"c"), 170);
  EXPECT_EQ(formats.AddFormat(u"b"), 171);
  // Clearing resets the size total, the text lookup and the highest id together. If the old
  // highest id were kept, the next format would get 171 or more instead of 164.
  formats.Clear();
  EXPECT_EQ(formats.GetTotalSize(), 0);
  EXPECT_EQ(formats.AddFormat(u"c"), 164);
}

// --- XF --------------------------------------------------------------------------------

TQurFormat FullFormat() {
  // Sets the fields of the description to values that differ where possible, so that two swapped
  // fields change the expected bytes.
  TQurFormat f;
  f.Font = Font(u"Arial");
  f.Format = u"0.00";
  f.Locked = true;
  f.Hidden = true;
  f.HAlignment = fha_right;
  f.WrapText = true;
  f.VAlignment = fva_center;
  f.Rotation = 90;
  // 0x13 needs five bits and the field has four, so 3 is stored. The fifth bit must be cut off,
  // because that position belongs to the shrink flag.
  f.Indent = 0x13;
  f.ShrinkToFit = true;
  f.Borders.Left = {fbs_Thin, 1};
  // Above the largest border colour of 57, so it is written as 57 + 7 = 64. The top border below
  // uses 0, which is raised to 1 and written as 8.
  f.Borders.Right = {fbs_Medium, 100};
  f.Borders.Top = {fbs_Dashed, 0};
  f.Borders.Bottom = {fbs_Double, 56};
  f.Borders.Diagonal = {fbs_Hair, 57};
  f.Borders.DiagonalStyle = fdb_Both;
  f.FillPattern = {TQurPatternStyle_Solid, 2, 57};
  return f;
}

TEST(XFRecord, BuiltFromDescriptionByteForByte) {
  TFontRecordList fonts;
  TFormatRecordList formats;
  auto xf = TXFRecord::Create(FullFormat(), formats, fonts);
  EXPECT_EQ(xf->Id, xlr_XF);
  // The fields are packed little-endian. For example 0x1B is right alignment 3, wrap 8 and centre
  // 1 in the upper four bits. The word 0xE008 is left colour 8, right colour 64 shifted by 7 and
  // the two diagonal bits at the top. The double word 0x04F01F88 holds top 8, bottom 63, diagonal
  // 64, line style 7 and fill pattern 1.
  EXPECT_EQ(BodyOf(*xf), (Bytes{0, 0,                     // font reference
                                2, 0,                     // "0.00"
                                0x03, 0,                  // locked, hidden, parent style 0
                                0x1B, 90,                 // right, wrap, centre; rotation
                                0x13, 0xFC,               // indent 3, shrink, all attribute groups
                                0x21, 0x63,               // thin, medium, dashed, double
                                0x08, 0xE0,               // left 8, right 64, both diagonals
                                0x88, 0x1F, 0xF0, 0x04,   // top 8, bottom 63, diagonal 64, hair, solid
                                0x09, 0x20}));            // foreground 9, background 64
  // Building the XF added its font to the list. The number format "0.00" is built-in id 2, so no
  // FORMAT record was needed.
  EXPECT_EQ(fonts.Count(), 1u);
  EXPECT_EQ(formats.Count(), 0u);
}

TEST(XFRecord, ColourIndexesAreLimitedAsWritten) {
  struct Case {
    int32_t In;
    uint8_t Side;      // as stored for a left border
    int32_t SideBack;  // read back
    uint8_t Fill;      // as stored for the fill foreground
    int32_t FillBack;
  };
  // Border colours are limited to 1 to 57 and then raised by 7, so 0 is stored as 8 and reads back
  // as 1. Fill colours are raised by 7 and cut to seven bits without a limit: 121 gives 128,
  // stored as 0 and read back as -7. INT32_MAX wraps in the addition and leaves 6, which reads
  // back as -1.
  const Case cases[] = {
      {1, 8, 1, 8, 1},       {56, 63, 56, 63, 56},  {0, 8, 1, 7, 0},      {100, 64, 57, 107, 100},
      {57, 64, 57, 64, 57},  {-7, 8, 1, 0, -7},     {121, 8, 1, 0, -7},   {INT32_MAX, 8, 1, 6, -1},
  };
  TFontRecordList fonts;
  TFormatRecordList formats;
  for (const Case& c : cases) {
    TQurFormat f;
    f.Borders.Left = {fbs_Thin, c.In};
    f.FillPattern = {TQurPatternStyle_Solid, c.In, 1};
    auto xf = TXFRecord::Create(f, formats, fonts);
    EXPECT_EQ(xf->LeftBorderColorIndex(), c.Side) << c.In;
    EXPECT_EQ(xf->CellFgColorIndex(), c.Fill) << c.In;
    TQurFormat back = xf->QurFormat(fonts, formats);
    EXPECT_EQ(back.Borders.Left.ColorIndex, c.SideBack) << c.In;
    EXPECT_EQ(back.FillPattern.FgColorIndex, c.FillBack) << c.In;
  }
}

TEST(XFRecord, AutomaticFillIsWrittenAsNoFill) {
  TFontRecordList fonts;
  TFormatRecordList formats;
  TQurFormat f;
  f.FillPattern.Pattern = TQurPatternStyle_Automatic;
  auto xf = TXFRecord::Create(f, formats, fonts);
  // Pattern 0 means no fill, so an automatic fill does not survive a round trip and comes back as
  // None. Comparing such a format with its read-back copy would report a difference.
  EXPECT_EQ(xf->CellPattern(), 0);
  EXPECT_EQ(xf->QurFormat(fonts, formats).FillPattern.Pattern, TQurPatternStyle_None);
  f.FillPattern.Pattern = TQurPatternStyle_Gray8;
  EXPECT_EQ(TXFRecord::Create(f, formats, fonts)->CellPattern(), 18);
}

// Each sample is the previous one with more fields changed, since f is carried along. Moving or
// removing a step changes the samples after it. The values are ones that read back unchanged,
// which the comparison in the list test relies on.
std::vector<TQurFormat> SampleFormats() {
  std::vector<TQurFormat> v;
  TQurFormat f;
  f.Font = Font(u"Arial");
  f.FillPattern.Pattern = TQurPatternStyle_None;
  // A border colour of 0 would be stored as 8 and read back as 1, so the colours are set to 1 even
  // for borders that have no line.
  f.Borders.Left.ColorIndex = f.Borders.Right.ColorIndex = f.Borders.Top.ColorIndex = 1;
  f.Borders.Bottom.ColorIndex = f.Borders.Diagonal.ColorIndex = 1;
  v.push_back(f);  // the plainest cell
  f.Locked = true;
  v.push_back(f);
  f.Format = u"0.00%";
  f.HAlignment = fha_center_across_selection;
  f.VAlignment = fva_distributed;
  v.push_back(f);
  f.Format = u"[Blue]#,##0.000;[Red]-#,##0.000";
  f.Font = Font(u"Verdana", 240, 10, {flsBold});
  f.Font.Underline = fu_Double;
  v.push_back(f);
  f.Borders.Bottom = {fbs_Slanted_dash_dot, 56};
  f.Borders.Diagonal = {fbs_Medium_dash_dot_dot, 12};
  f.Borders.DiagonalStyle = fdb_DiagUp;
  f.FillPattern = {TQurPatternStyle_Gray8, 5, 6};
  f.Rotation = 255;
  f.Indent = 15;
  f.WrapText = f.ShrinkToFit = f.Hidden = true;
  v.push_back(f);
  f.Format = u"yyyy\u5E74m\u6708d\u65E5";
  f.Font.Name = u"\uFF2D\uFF33 \u660E\u671D";
  v.push_back(f);
  return v;
}

TEST(XFList, FormatsReadBackAndFindTheirOwnRecord) {
  TFontRecordList fonts;
  TFormatRecordList formats;
  TXFRecordList xfs;
  const std::vector<TQurFormat> samples = SampleFormats();
  for (const TQurFormat& f : samples) xfs.Add(TXFRecord::Create(f, formats, fonts));
  for (size_t i = 0; i < samples.size(); ++i) {
    TQurFormat back = xfs.Items(i)->QurFormat(fonts, formats);
    EXPECT_EQ(back, samples[i]) << i;
    // Starts at -2, which is neither a position nor the -1 of a failed search, so a call that left
    // the index untouched would be noticed.
    int32_t index = -2;
    // Building from the description just read has to reuse the existing font and format. A
    // duplicate of either would put another reference in the XF body, and the search would miss.
    EXPECT_TRUE(xfs.FindFormat(*TXFRecord::Create(back, formats, fonts), index));
    EXPECT_EQ(index, static_cast<int32_t>(i));
  }
  // The six samples use three distinct fonts, Arial, Verdana and the East Asian one, and two
  // custom number formats. The empty format and "0.00%" are covered by built-in ids.
  EXPECT_EQ(fonts.Count(), 3u);
  EXPECT_EQ(formats.Count(), 2u);
}

// The way the access layer adds a cell format.
int32_t AddCellFormat(TXFRecordList& xfs, const TQurFormat& f, TFormatRecordList& formats, TFontRecordList& fonts) {
  // Creating the XF comes first because the search compares bodies, and a body is complete once
  // its font and format references are known. The font and format may thus be added even when the
  // XF turns out to exist.
  auto xf = TXFRecord::Create(f, formats, fonts);
  int32_t index = -1;
  if (xfs.FindFormat(*xf, index)) return index;
  return static_cast<int32_t>(xfs.Add(std::move(xf)));
}

TEST(XFList, AddingAnEqualFormatTwiceAddsOneRecord) {
  TFontRecordList fonts;
  TFormatRecordList formats;
  TXFRecordList xfs;
  for (int i = 0; i < 16; ++i) xfs.Add(MakeRecord<TXFRecord>(xlr_XF, XFBody(0, 0)));  // loaded XFs
  const TQurFormat f = FullFormat();
  const int32_t first = AddCellFormat(xfs, f, formats, fonts);
  EXPECT_EQ(first, 16);
  // Adding up the three lists shows that a repeated add leaves nothing behind in any of them,
  // neither an XF nor a second font or FORMAT record.
  const int64_t size = xfs.GetTotalSize() + fonts.GetTotalSize() + formats.GetTotalSize();
  EXPECT_EQ(AddCellFormat(xfs, f, formats, fonts), first);
  EXPECT_EQ(xfs.Count(), 17u);
  EXPECT_EQ(xfs.GetTotalSize() + fonts.GetTotalSize() + formats.GetTotalSize(), size);

  TQurFormat g = f;
  g.Rotation = 45;
  EXPECT_EQ(AddCellFormat(xfs, g, formats, fonts), 17);
  EXPECT_EQ(fonts.Count(), 1u) << "the font is shared";
  // "0.0" is not a built-in text, so this adds the first FORMAT record. The font reference stays
  // the same and the XF differs in its format id and rotation.
  g.Format = u"0.0";
  EXPECT_EQ(AddCellFormat(xfs, g, formats, fonts), 18);
  EXPECT_EQ(formats.Count(), 1u);
  EXPECT_EQ(AddCellFormat(xfs, f, formats, fonts), first);
}

TEST(XFList, FindFormatComparesTheSearchedBody) {
  // The comparison runs over the length of the searched body. A 20-byte search therefore matches
  // the 22-byte record by its first 20 bytes, while a 22-byte search also has to agree in the last
  // two, as the changed final byte shows.
  TXFRecordList xfs;
  Bytes longer = XFBody(7, 164);
  longer.push_back(0xAA);
  longer.push_back(0xBB);
  xfs.Add(MakeRecord<TXFRecord>(xlr_XF, XFBody(1, 1)));
  xfs.Add(MakeRecord<TXFRecord>(xlr_XF, longer));
  int32_t index = -2;
  EXPECT_TRUE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, XFBody(7, 164)), index));
  EXPECT_EQ(index, 1) << "a longer body starting with the same 20 bytes is equal";
  EXPECT_TRUE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, longer), index));
  EXPECT_EQ(index, 1);
  longer.back() = 0xCC;
  EXPECT_FALSE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, longer), index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, XFBody(7, 165)), index));
  EXPECT_EQ(index, -1);
}

TEST(XFList, LookupsFollowChangesToTheLists) {
  TFontRecordList fonts;
  const int32_t a = fonts.AddFont(Font(u"A"));
  fonts.AddFont(Font(u"B"));
  fonts.AddFont(Font(u"C"));
  EXPECT_EQ(a, 0);
  // Positions shift when the first font goes: B moves to 0 and C to 1, so a re-added A becomes 2.
  // A lookup that remembered the old positions would return 1 for B.
  fonts.Delete(0);
  EXPECT_EQ(fonts.AddFont(Font(u"B")), 0);
  EXPECT_EQ(fonts.AddFont(Font(u"A")), 2);
  // The insertion moves the fonts up, giving Z, B, C, A, so A is now referred to as 3. Replacing
  // position 3 with Y then removes A, and the next A is appended at position 4, whose reference is
  // 5.
  fonts.Insert(0, TFontRecord::CreateFromFont(Font(u"Z")));
  EXPECT_EQ(fonts.AddFont(Font(u"A")), 3);
  fonts.SetItem(3, TFontRecord::CreateFromFont(Font(u"Y")));
  EXPECT_EQ(fonts.AddFont(Font(u"A")), 5) << "the replaced font is gone; a new one is referred to as 5";
  EXPECT_EQ(fonts.AddFont(Font(u"Y")), 3);

  TXFRecordList xfs;
  xfs.Add(MakeRecord<TXFRecord>(xlr_XF, XFBody(1, 0)));
  xfs.Add(MakeRecord<TXFRecord>(xlr_XF, XFBody(2, 0)));
  int32_t index = -1;
  EXPECT_TRUE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, XFBody(2, 0)), index));
  EXPECT_EQ(index, 1);
  xfs.Delete(0);
  EXPECT_TRUE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, XFBody(2, 0)), index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, XFBody(1, 0)), index));
  // Two equal records now exist at positions 0 and 1. The search has to return the lower one, so a
  // lookup table must not let a later duplicate replace an earlier entry.
  xfs.Insert(0, MakeRecord<TXFRecord>(xlr_XF, XFBody(2, 0)));
  EXPECT_TRUE(xfs.FindFormat(*MakeRecord<TXFRecord>(xlr_XF, XFBody(2, 0)), index));
  EXPECT_EQ(index, 0) << "the first equal record";
}

TEST(XFList, UsedColors) {
  TFontRecordList fonts;
  fonts.AddFont(Font(u"A", 200, 0x7FFF - 7));  // system colour: outside the palette
  fonts.AddFont(Font(u"B", 200, 20));
  TXFRecordList xfs;
  // Starts from an XF whose bytes are zero and lets the callback write the packed fields. The
  // colours are seven bits wide: left and right in the word at 12, top, bottom and diagonal from
  // 14, fill foreground and background at 18.
  auto add = [&](const std::function<void(uint8_t*)>& fill) {
    Bytes b = XFBody(0, 0);
    fill(b.data());
    xfs.Add(MakeRecord<TXFRecord>(xlr_XF, b));
  };
  // Colours without a style to show them are not used.
  add([](uint8_t* p) {
    SetWord(p, 12, 9 | (10 << 7));
    SetLongWord(p, 14, 11 | (12 << 7) | (13 << 14));
    SetWord(p, 18, 14 | (15 << 7));
  });
  // Left and top borders, a diagonal, a solid fill: its background is not shown.
  add([](uint8_t* p) {
    // Sets line styles for the left and top sides, while the right and bottom stay without a line.
    // Their colours 17 and 19 must then be missing from the result. The diagonal counts through
    // its line style, although neither direction bit is set.
    p[10] = 0x01;
    p[11] = 0x02;
    SetWord(p, 12, 16 | (17 << 7));
    SetLongWord(p, 14, 18 | (19 << 7) | (21u << 14) | (1u << 21) | (1u << 26));
    SetWord(p, 18, 22 | (23 << 7));
  });
  // Right and bottom borders, a pattern fill, font B; colours outside the array.
  add([](uint8_t* p) {
    // Switches to font B, whose colour 20 is marked as it stands. The left border colour 6 has no
    // line style and is ignored. The fill foreground 127 would be entry 120, outside the 57
    // requested.
    SetWord(p, 0, 1);
    p[10] = 0x10;
    p[11] = 0x21;
    SetWord(p, 12, 6 | (30 << 7));
    SetLongWord(p, 14, 7 | (31 << 7) | (2u << 26));
    SetWord(p, 18, 127 | (32 << 7));
  });
  // Entry i stands for stored colour i + 7, the same numbering as in the descriptions. The first
  // font's system colour is far beyond the end and must be skipped, not written.
  const std::vector<bool> used = xfs.GetUsedColors(57, fonts);
  ASSERT_EQ(used.size(), 57u);
  std::vector<int> marked;
  for (int i = 0; i < 57; ++i)
    if (used[static_cast<size_t>(i)]) marked.push_back(i);
  // 16 - 7 left, 18 - 7 top, 21 - 7 diagonal, 22 - 7 fill; 7 - 7 top, 30, 31, 32 - 7 and font B.
  EXPECT_EQ(marked, (std::vector<int>{0, 9, 11, 14, 15, 20, 23, 24, 25}));
  EXPECT_TRUE(xfs.GetUsedColors(0, fonts).empty());
  // The result has the requested size even though several used colours lie above 9, and XFs that
  // refer to fonts in an empty list must not make the call fail.
  EXPECT_EQ(xfs.GetUsedColors(10, TFontRecordList()).size(), 10u);
}

// --- Corpus: FONT, FORMAT and XF records against xlrd ------------------------------------

// Writes every BIFF8 workbook stream of the corpus into Dir and prints what xlrd
// reads of its fonts, formats and cell formats.
constexpr const char* OracleScript = R"PY(
import sys, os, xlrd, olefile
def hx(s): return s.encode('utf-16-le').hex() if s else '-'
corpus, outdir = sys.argv[1], sys.argv[2]
n = 0
for line in open(os.path.join(corpus, 'MANIFEST.tsv')).read().splitlines()[1:]:
    name, size, sha, kind = line.split('\t')
    if kind != 'biff8': continue
    path = os.path.join(corpus, name)
    try:
        b = xlrd.open_workbook(path, formatting_info=True, on_demand=True, logfile=open(os.devnull, 'w'))
        data = olefile.OleFileIO(path).openstream('Workbook').read()
    except Exception:
        continue
    open(os.path.join(outdir, '%d.bin' % n), 'wb').write(data)
    print('FILE %d %s' % (n, name))
    for i, f in enumerate(b.font_list):
        print('FONT %d %d %d %d %d %d %d %d %d %d %s' % (i, f.height, f.italic, f.struck_out, f.weight,
              f.escapement, f.underline_type, f.family, f.character_set, f.colour_index, hx(f.name)))
    for k, v in b.format_map.items():
        print('FMT %d %s' % (k, hx(v.format_str)))
    for i, x in enumerate(b.xf_list):
        a, d, g, p = x.alignment, x.border, x.background, x.protection
        print('XF ' + ' '.join(str(v) for v in (i, x.font_index, x.format_key, a.hor_align, a.text_wrapped,
              a.vert_align, a.rotation, a.indent_level, a.shrink_to_fit, p.cell_locked, p.formula_hidden,
              d.left_line_style, d.right_line_style, d.top_line_style, d.bottom_line_style,
              d.left_colour_index, d.right_colour_index, d.top_colour_index, d.bottom_colour_index,
              d.diag_line_style, d.diag_colour_index, d.diag_up, d.diag_down,
              g.fill_pattern, g.pattern_colour_index, g.background_colour_index)))
    n += 1
)PY";

// Undoes the script's hx function. An empty string travels as a dash because the lines are split
// at white space, where an empty field would vanish and shift the ones after it.
std::u16string FromHex(const std::string& h) {
  std::u16string s;
  if (h == "-") return s;
  // Four hex digits make one UTF-16 unit, low byte first, so "4100" becomes U+0041. An incomplete
  // group at the end is ignored.
  for (size_t i = 0; i + 3 < h.size(); i += 4) {
    auto byte = [&](size_t p) { return static_cast<char16_t>(std::stoi(h.substr(p, 2), nullptr, 16)); };
    s.push_back(static_cast<char16_t>(byte(i) | (byte(i + 2) << 8)));
  }
  return s;
}

// The styles of one workbook. FormatIdCount tells how many FORMAT records use an id, so that the
// comparison can leave out ids with none, which are built in, and ids with several, for which xlrd
// reports a single text.
struct TGlobalsStyles {
  TFontRecordList Fonts;
  TFormatRecordList Formats;
  TXFRecordList XFs;
  std::map<int32_t, int> FormatIdCount;
};

// The style records of the globals section of a workbook stream.
void LoadStyles(const Bytes& stream, TGlobalsStyles& s) {
  // Points at the style record just read, which its list owns. It is reset for other record types,
  // so a CONTINUE following one of those is dropped rather than attached to an earlier style
  // record.
  TBaseRecord* last = nullptr;
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    const uint16_t id = GetWord(stream.data(), pos);
    // A length that runs past the stream is cut to the bytes left. The loop condition has already
    // made sure that the four header bytes are there, so the subtraction cannot go below zero.
    const size_t size = std::min<size_t>(GetWord(stream.data(), pos + 2), stream.size() - pos - 4);
    const Bytes body(stream.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     stream.begin() + static_cast<std::ptrdiff_t>(pos + 4 + size));
    pos += 4 + size;
    if (id == xlr_CONTINUE && last != nullptr) {
      // Several CONTINUE records may follow one record. Each is hung on the end of the chain,
      // which keeps the pieces in stream order for strings that span them.
      TBaseRecord* tail = last;
      while (tail->Continue() != nullptr) tail = tail->Continue();
      tail->AddContinue(MakeRecord<TContinueRecord>(id, body));
      continue;
    }
    last = nullptr;
    if (id == xlr_FONT) {
      last = s.Fonts.Items(s.Fonts.Add(MakeRecord<TFontRecord>(id, body)));
    } else if (id == xlr_FORMAT) {
      auto r = MakeRecord<TFormatRecord>(id, body);
      // The id is counted before the record is moved into the list, since r is empty after the
      // move.
      s.FormatIdCount[r->FormatId()]++;
      last = s.Formats.Items(s.Formats.Add(std::move(r)));
    } else if (id == xlr_XF) {
      last = s.XFs.Items(s.XFs.Add(MakeRecord<TXFRecord>(id, body)));
    } else if (id == xlr_EOF) {
      // The first EOF closes the globals section. Reading stops there, so the sheets that follow
      // in the stream are not searched.
      break;
    }
  }
}

TEST(StylesCorpus, FontsFormatsAndCellFormatsMatchXlrd) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's extracted streams.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rowvault-xf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The script writes the workbook streams into the directory as numbered files and prints its
  // findings as lines of text, which the loop below reads in order.
  const testpython::TPythonRun oracle =
      testpython::RunPython(dir, "oracle.py", OracleScript, {ROWVAULT_CORPUS_DIR, dir.string()});
  ASSERT_EQ(oracle.Status, 0) << "the xlrd oracle failed";
  const std::string& out = oracle.Out;

  std::istringstream lines(out);
  std::string line;
  std::unique_ptr<TGlobalsStyles> s;
  std::map<int, std::u16string> xlrdFonts, xlrdFormats;
  std::set<int> damagedFormats;
  std::map<std::string, int> damaged;
  std::string file;
  int files = 0, fonts = 0, formats = 0, xfs = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "FILE") {
      int n;
      in >> n >> file;
      std::ifstream bin(dir / (std::to_string(n) + ".bin"), std::ios::binary);
      const Bytes stream((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
      // Each FILE line starts a workbook with fresh lists. The lines after it refer to these, so
      // the maps gathered from the previous workbook are cleared as well.
      s = std::make_unique<TGlobalsStyles>();
      LoadStyles(stream, *s);
      xlrdFonts.clear();
      xlrdFormats.clear();
      damagedFormats.clear();
      ++files;
    } else if (kind == "FONT") {
      int i, height, italic, struck, weight, escapement, underline, family, charset, colour;
      std::string name;
      in >> i >> height >> italic >> struck >> weight >> escapement >> underline >> family >> charset >> colour;
      in >> name;
      if (i == 4) continue;  // xlrd's stand-in for the font index that does not exist
      xlrdFonts[i] = FromHex(name);
      // xlrd numbers fonts as the file refers to them, with the gap at 4, so index 5 has to be
      // turned into position 4 before it can be used on the list.
      const size_t p = static_cast<size_t>(TFontRecordList::ReferenceToPosition(i));
      ASSERT_LT(p, s->Fonts.Count()) << file;
      const TQurFont f = s->Fonts.Items(p)->QurFont();
      EXPECT_EQ(f.Name, FromHex(name)) << file << " font " << i;
      EXPECT_EQ(f.Size20, height) << file << " font " << i;
      EXPECT_EQ(f.Style.Contains(flsItalic), italic != 0) << file << " font " << i;
      EXPECT_EQ(f.Style.Contains(flsStrikeOut), struck != 0) << file << " font " << i;
      EXPECT_EQ(f.Style.Contains(flsBold), weight == 700) << file << " font " << i;
      EXPECT_EQ(f.Style.Contains(flsSuperscript), escapement == 1) << file << " font " << i;
      EXPECT_EQ(f.Style.Contains(flsSubscript), escapement == 2) << file << " font " << i;
      const std::map<int, TQurFontUnderline> underlines = {
          {1, fu_Single}, {2, fu_Double}, {0x21, fu_SingleAccounting}, {0x22, fu_DoubleAccounting}};
      EXPECT_EQ(f.Underline, underlines.count(underline) ? underlines.at(underline) : fu_None) << file;
      EXPECT_EQ(f.Family, family) << file;
      EXPECT_EQ(f.CharSet, charset) << file;
      // The oracle prints the stored colour, which is 7 above the index in a description.
      EXPECT_EQ(f.ColorIndex, colour - 7) << file;
      ++fonts;
    } else if (kind == "FMT") {
      int id;
      std::string text;
      in >> id >> text;
      // An id that was not loaded is counted as 0 here, so built-in texts listed by xlrd are
      // passed over along with ids that occur more than once.
      if (s->FormatIdCount[id] != 1) continue;  // only the texts of FORMAT records
      int32_t index = 0;
      ASSERT_TRUE(s->Formats.Find(id, index));
      const TFormatRecord& r = *s->Formats.Items(static_cast<size_t>(index));
      // Compares the end of the text, as its own header claims it, with the size of the body. At
      // least 5 bytes are needed to read that header at offset 2. Records with a CONTINUE are
      // excluded because their text may go on there.
      if (r.DataSize() >= 5 && !r.Continue() && 2 + GetStrLen(true, r.Data.data(), 2, false, 0) > r.DataSize()) {
        // A string cut short by its record reads as a failure, not as a shorter text.
        EXPECT_EQ(RaisedMessage([&] { s->Formats.GetFormat(id); }), "Error reading record") << file;
        // Remembered until the next workbook, since an XF that uses this format id has to fail too
        // when its description is read.
        damagedFormats.insert(id);
        ++damaged[file];
        continue;
      }
      xlrdFormats[id] = FromHex(text);
      EXPECT_EQ(s->Formats.GetFormat(id), FromHex(text)) << file << " format " << id;
      ++formats;
    } else if (kind == "XF") {
      int v[26];
      for (int& x : v) in >> x;
      const size_t i = static_cast<size_t>(v[0]);
      ASSERT_LT(i, s->XFs.Count()) << file;
      const TXFRecord& xf = *s->XFs.Items(i);
      int32_t formatIndex = 0;
      // xlrd reads a format id that it knows neither from a FORMAT record nor as built in as 0.
      const bool unknownFormat = v[2] == 0 && !s->Formats.Find(xf.FormatIndex(), formatIndex);
      // The values follow the order in which the script prints them. Colours are compared as
      // stored, without the shift by 7, and the diagonal style is split into the two flags that
      // xlrd reports.
      const int mine[26] = {v[0], xf.FontIndex(), unknownFormat ? 0 : xf.FormatIndex(), xf.HAlign(),
                            xf.WrapText(), xf.VAlign(), xf.Rotation(), xf.Indent(), xf.ShrinkToFit(),
                            xf.Locked(), xf.Hidden(),
                            xf.LeftBorderStyle(), xf.RightBorderStyle(), xf.TopBorderStyle(),
                            xf.BottomBorderStyle(), xf.LeftBorderColorIndex(), xf.RightBorderColorIndex(),
                            xf.TopBorderColorIndex(), xf.BottomBorderColorIndex(), xf.DiagonalBorderStyle(),
                            xf.DiagonalBorderColorIndex(), (xf.DiagonalStyle() & fdb_DiagUp) != 0,
                            (xf.DiagonalStyle() & fdb_DiagDown) != 0, xf.CellPattern(), xf.CellFgColorIndex(),
                            xf.CellBgColorIndex()};
      // Comparing whole rows prints both of them on a mismatch, which shows at once whether a
      // single field or a shifted group of bits is wrong.
      EXPECT_EQ(std::vector<int>(mine, mine + 26), std::vector<int>(v, v + 26)) << file << " XF " << i;
      if (damagedFormats.count(xf.FormatIndex())) {
        EXPECT_EQ(RaisedMessage([&] { xf.QurFormat(s->Fonts, s->Formats); }), "Error reading record") << file;
        continue;
      }
      const TQurFormat q = xf.QurFormat(s->Fonts, s->Formats);
      // An XF may carry a font index that has no entry in the map, such as 4 or one past the list.
      // The fallback for those is covered by the font index tests, so nothing is compared here.
      if (xlrdFonts.count(xf.FontIndex())) {
        EXPECT_EQ(q.Font.Name, xlrdFonts[xf.FontIndex()]) << file << " XF " << i;
      }
      if (xlrdFormats.count(xf.FormatIndex())) {
        EXPECT_EQ(q.Format, xlrdFormats[xf.FormatIndex()]) << file << " XF " << i;
      }
      ++xfs;
    }
  }
  std::filesystem::remove_all(dir);
  // FORMAT strings that run past their records.
  const std::map<std::string, int> expectedDamage = {
      {"poi-61045_govdocs1_626534.xls", 2},
      {"poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4657005060816896.xls", 1}};
  // Checked per workbook as an exact match, so a reader that starts to refuse further texts fails
  // here even though the loop accepts each refusal that meets its condition.
  EXPECT_EQ(damaged, expectedDamage);
  // The script skips workbooks it cannot open, so it could succeed while printing nothing. The
  // lower bounds make sure that a real number of records was compared.
  EXPECT_GT(files, 250);
  EXPECT_GT(fonts, 3000);
  EXPECT_GT(formats, 2000);
  EXPECT_GT(xfs, 15000);
}

}  // namespace
}  // namespace rowvault

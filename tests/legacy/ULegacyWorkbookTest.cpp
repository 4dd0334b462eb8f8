/*
 * Builds older Excel workbooks by hand and checks that the library opens them with the right
 * contents, saves them again and refuses damaged ones. TRecords collects the records of a stream,
 * and small helpers encode words, strings, numbers and cell addresses for it. A BIFF5 stream is
 * then wrapped into a compound document by InDocument, while the BIFF4 streams go to the loader as
 * they are. TBook loads the bytes into a workbook object, which the tests ask with one-based
 * sheets, rows and columns although the records hold zero-based ones.
 */
#include "legacy/ULegacyWorkbook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/UQurCodePage.h"
#include "util/UQurVariant.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// A stream of records built by hand.
struct TRecords {
  TBytes B;
  // Writes the id and the body length as little-endian words, then the body, and returns where the
  // record starts. Callers keep that offset to patch the body later: it begins 4 bytes on, so s1 +
  // 4 is the first field of a record added at s1. The length has 16 bits, so a body must stay
  // below 65,536 bytes.
  size_t Add(uint16_t Id, const TBytes& Body) {
    const size_t At = B.size();
    B.insert(B.end(), {static_cast<uint8_t>(Id), static_cast<uint8_t>(Id >> 8), static_cast<uint8_t>(Body.size()),
                       static_cast<uint8_t>(Body.size() >> 8)});
    B.insert(B.end(), Body.begin(), Body.end());
    return At;
  }
};

TBytes W(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes b;
  for (const TBytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// The length goes into one byte, so s can have at most 255 characters. Its bytes are copied
// unconverted and must already be in the code page of the workbook being built.
TBytes Str8(const std::string& s) { return Cat({{static_cast<uint8_t>(s.size())}, TBytes(s.begin(), s.end())}); }
TBytes Str16(const std::string& s) { return Cat({W(static_cast<uint16_t>(s.size())), TBytes(s.begin(), s.end())}); }
// Copies the double as it lies in memory, which gives the byte order of the file format on a
// little-endian machine.
TBytes Num(double d) {
  TBytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}
TBytes Cell(uint16_t Row, uint16_t Col, uint16_t Xf) { return Cat({W(Row), W(Col), W(Xf)}); }
// These 14 bytes stand in front of the row and column of a 3-D reference: a marker word, 8 zero
// bytes, then the first and the last sheet, here the same. Sheet counts from zero, so Own3d(1) is
// the second sheet.
TBytes Own3d(uint16_t Sheet) { return Cat({W(0xFFFF), TBytes(8, 0), W(Sheet), W(Sheet)}); }

// BIFF5 globals shared by the tests: fonts, 16 style XFs and cell XFs 16 (General)
// and 17 ("0.000", bold font 5), the default style.
void Globals(TRecords& r, uint16_t CodePage) {
  r.Add(0x0809, Cat({W(0x0500), W(0x0005), W(0x096C), W(0x07C9)}));
  r.Add(0x0042, W(CodePage));
  r.Add(0x003D, Cat({W(0), W(0), W(0x4000), W(0x3000), W(0x38), W(0), W(0), W(1), W(0x258)}));
  // The format has no font number 4, so the fifth record, made at i = 4, is addressed as font 5.
  // That is the number XF 17 uses below to get the bold font.
  for (int i = 0; i < 5; ++i)
    r.Add(0x0031, Cat({W(200), W(0), W(0x7FFF), W(i == 4 ? 700 : 400), W(0), {0, 0, 0, 0}, Str8("Arial")}));
  r.Add(0x041E, Cat({W(164), Str8("0.000")}));
  // Cells name an XF by its place in this list, so the 16 styles must come first for the cell XFs
  // to become 16 and 17.
  for (int i = 0; i < 18; ++i) {
    const bool Style = i < 16;
    r.Add(0x00E0, Cat({W(i == 17 ? 5 : 0), W(i == 17 ? 164 : 0), W(Style ? 0xFFF5 : 0x0001), {0x20, 0x00},
                       {0xC0, 0x20, 0x00, 0x00}, {0, 0, 0, 0}}));
  }
  r.Add(0x0293, Cat({W(0x8000), {0x00, 0xFF}}));
}

TBytes Bof5(uint16_t Dt) { return Cat({W(0x0500), W(Dt), W(0x096C), W(0x07C9)}); }

// Two sheets: the first with text in the code page, a formatted number,
// formulas over the second sheet, a name, merged cells and a column width.
TBytes Biff5Book() {
  TRecords r;
  Globals(r, 1251);
  // The first four bytes of the body are the sheet's position in the stream. They stay zero here
  // and are filled in at the end, once p1 and p2 are known.
  const size_t s1 = r.Add(0x0085, Cat({W(0), W(0), {0, 0}, Str8("\xCB\xE8\xF1\xF2")}));  // "Лист"
  const size_t s2 = r.Add(0x0085, Cat({W(0), W(0), {0, 0}, Str8("Data")}));
  // Rate = Data!$A$1
  r.Add(0x0018, Cat({W(0), {0, 4}, W(18), W(0), W(0), {0, 0, 0, 0}, {'R', 'a', 't', 'e'}, {0x3A}, Own3d(1),
                     W(0), {0}}));
  r.Add(0x000A, {});
  // Taken before the sheet's BOF is added, so the position points at the BOF itself.
  const uint32_t p1 = static_cast<uint32_t>(r.B.size());
  r.Add(0x0809, Bof5(0x0010));
  r.Add(0x007D, Cat({W(0), W(0), W(5000), W(16), W(0), W(0)}));
  r.Add(0x0200, Cat({W(0), W(4), W(0), W(5), W(0)}));
  r.Add(0x0204, Cat({Cell(0, 0, 16), Str16("\xCF\xF0\xE8\xE2\xE5\xF2")}));  // "Привет"
  r.Add(0x0203, Cat({Cell(0, 1, 17), Num(2.5)}));
  // C1 = SUM(Data!$A$1:$B$2)+Data!$C$3
  TBytes f1 = Cat({{0x3B}, Own3d(1), W(0), W(1), {0, 1}, {0x42, 0x01, 0x04, 0x00}, {0x5A}, Own3d(1), W(2), {2},
                   {0x03}});
  // The length in front of the tokens is 44: 21 bytes for the area, 4 for SUM with one argument,
  // 18 for the single cell and 1 for the addition.
  r.Add(0x0006, Cat({Cell(0, 2, 16), Num(11), W(0), {0, 0, 0, 0}, W(static_cast<uint16_t>(f1.size())), f1}));
  // D1 = IF(B1>0,"yes","no"), a string result in the STRING record after it
  TBytes f2 = {0x44, 0x00, 0xC0, 0x01, 0x1E, 0x00, 0x00, 0x0D, 0x19, 0x02, 0x09, 0x00, 0x17, 0x03, 'y', 'e', 's',
               0x19, 0x08, 0x0B, 0x00, 0x17, 0x02, 'n', 'o', 0x19, 0x08, 0x03, 0x00, 0x42, 0x03, 0x01, 0x00};
  // The 0xFFFF at the end of the result says that it is not a number. The jumps in f2 count bytes:
  // the 9 after the condition skips "yes" (5) and the jump behind it (4), and the 11 is one less
  // than the 12 bytes that then remain.
  r.Add(0x0006, Cat({Cell(0, 3, 16), {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, W(0), {0, 0, 0, 0},
                     W(static_cast<uint16_t>(f2.size())), f2}));
  // Has to follow its formula directly, since nothing in it names the cell it belongs to.
  r.Add(0x0207, Str16("yes"));
  // E1 = Rate*2
  TBytes f3 = Cat({{0x43}, W(1), TBytes(12, 0), {0x1E}, W(2), {0x05}});
  r.Add(0x0006, Cat({Cell(0, 4, 16), Num(8), W(0), {0, 0, 0, 0}, W(static_cast<uint16_t>(f3.size())), f3}));
  // One range, rows 2 to 3 and columns 0 to 1, which the checks see as rows 3 to 4 and columns 1
  // to 2.
  r.Add(0x00E5, Cat({W(1), W(2), W(3), W(0), W(1)}));
  r.Add(0x023E, Cat({W(0x06B6), W(0), W(0), {0, 0, 0, 0}}));
  r.Add(0x000A, {});
  const uint32_t p2 = static_cast<uint32_t>(r.B.size());
  r.Add(0x0809, Bof5(0x0010));
  r.Add(0x0203, Cat({Cell(0, 0, 16), Num(4)}));
  r.Add(0x0203, Cat({Cell(1, 1, 16), Num(6)}));
  r.Add(0x0203, Cat({Cell(2, 2, 16), Num(1)}));
  r.Add(0x000A, {});
  SetLongWord(r.B.data(), s1 + 4, p1);
  SetLongWord(r.B.data(), s2 + 4, p2);
  return r.B;
}

// The records as the "Workbook" stream of a compound document.
TBytes InDocument(const TBytes& Stream) {
  // The built-in empty workbook serves as the container whose Workbook stream is replaced. Close
  // must come before the bytes are taken, because it completes the document in out.
  const std::vector<uint8_t>& empty = QurEmptySheet();
  TMemoryViewStream in(empty.data(), empty.size());
  TMemoryStream out;
  TOle2File ole(&in);
  ole.PrepareForWrite(&out, u"Workbook", {});
  ole.WriteMem(Stream.data(), static_cast<int64_t>(Stream.size()));
  ole.Close();
  return out.TakeData();
}

// F is given the address of Adapter, so Adapter is declared first: it is then built before F and
// destroyed after it.
struct TBook {
  TBook() : F(&Adapter) { F.Connect(); }
  void Load(const TBytes& doc) {
    TMemoryViewStream in(doc.data(), doc.size());
    F.LoadFromStream(in);
  }
  TBytes Save() {
    TMemoryStream out;
    F.SaveAsXls(u"", &out);
    return out.TakeData();
  }
  TXLSAdapter Adapter;
  TXLSFile F;
};

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Turns the library's exception into its message, so that a test can compare text. Exceptions of
// other types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "<no error>";
}

// Run on the opened book and on the saved copy, so both must show the same. Sheet 1 is made active
// last because the cell checks read the active sheet. A failed ASSERT leaves this function but not
// the test that called it.
void ExpectBiff5Book(TBook& b, const std::string& When) {
  SCOPED_TRACE(When);
  ASSERT_EQ(b.F.SheetCount(), 2);
  b.F.SetActiveSheet(2);
  EXPECT_EQ(U8(b.F.GetActiveSheetName()), "Data");
  b.F.SetActiveSheet(1);
  EXPECT_EQ(U8(b.F.GetActiveSheetName()), "Лист");
  EXPECT_EQ(U8(VariantToString(b.F.GetCellValue(1, 1))), "Привет");
  EXPECT_EQ(b.F.GetCellValue(1, 2).AsDouble(), 2.5);
  const TQurFormat fmt = b.F.GetFormatList(b.F.GetCellFormat(1, 2));
  EXPECT_EQ(U8(fmt.Format), "0.000");
  EXPECT_EQ(fmt.Font.Size20, 200);
  EXPECT_EQ(U8(fmt.Font.Name), "Arial");
  EXPECT_EQ(U8(b.F.GetCellFormula(1, 3)), "=SUM('Data'!$A$1:$B$2)+'Data'!$C$3");
  EXPECT_EQ(b.F.GetCellValue(1, 3).AsDouble(), 11);
  EXPECT_EQ(U8(b.F.GetCellFormula(1, 4)), "=IF(B1>0,\"yes\",\"no\")");
  EXPECT_EQ(U8(VariantToString(b.F.GetCellValue(1, 4))), "yes");
  EXPECT_EQ(U8(b.F.GetCellFormula(1, 5)), "=Rate*2");
  ASSERT_EQ(b.F.GetExcelNameCount(), 1);
  EXPECT_EQ(U8(b.F.GetRangeName(1)), "Rate");
  EXPECT_EQ(U8(b.F.GetRangeFormula(1)), "='Data'!$A$1");
  // Asks from the bottom right cell of the range, so the bounds must be found from a cell other
  // than the first.
  const TXlsCellRange m = b.F.GetCellMergedBounds(4, 2);
  EXPECT_EQ(m.Top, 3);
  EXPECT_EQ(m.Left, 1);
  EXPECT_EQ(m.Bottom, 4);
  EXPECT_EQ(m.Right, 2);
  EXPECT_EQ(b.F.GetColumnWidth(1), 5000);
}

TEST(LegacyWorkbook, Biff5OpensAsBiff8AndSavesSo) {
  TBook b;
  b.Load(InDocument(Biff5Book()));
  ExpectBiff5Book(b, "opened");
  const TBytes saved = b.Save();
  TBook again;
  again.Load(saved);
  ExpectBiff5Book(again, "saved and opened again");
  // What was saved is BIFF8.
  TMemoryViewStream s(saved.data(), saved.size());
  TOle2File ole(&s);
  ole.SelectStream(u"Workbook");
  // Four bytes of record header, then the version word that opens the body of the BOF.
  uint8_t bof[6];
  ole.ReadMem(bof, 6);
  EXPECT_EQ(GetWord(bof, 4), 0x0600);
}

TEST(LegacyWorkbook, ManyStringsSplitAcrossContinueRecords) {
  TRecords r;
  Globals(r, 1252);
  const size_t s1 = r.Add(0x0085, Cat({W(0), W(0), {0, 0}, Str8("S")}));
  r.Add(0x000A, {});
  SetLongWord(r.B.data(), s1 + 4, static_cast<uint32_t>(r.B.size()));
  r.Add(0x0809, Bof5(0x0010));
  // 3,000 strings of 9 to 40 characters, some repeated: far more than one record holds.
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // Byte E9 is é in code page 1252, so the texts must be converted and not just copied. Number
    // and tail differ from row to row, so a string lost or shifted at a record boundary shows up.
    texts.push_back("text \xE9 " + std::to_string(i % 2500) + std::string(static_cast<size_t>(i % 31), 'x'));
    r.Add(0x0204, Cat({Cell(static_cast<uint16_t>(i), 0, 16), Str16(texts.back())}));
  }
  r.Add(0x000A, {});
  TBook b;
  b.Load(InDocument(r.B));
  // Checks 429 of the 3,000 rows. As 7 and 31 have no common factor, the sample still meets all 31
  // tail lengths.
  for (int i = 0; i < 3000; i += 7)
    EXPECT_EQ(U8(VariantToString(b.F.GetCellValue(i + 1, 1))), U8(CodePageToUtf16(texts[static_cast<size_t>(i)], 1252)));
}

// The records are loaded without a compound document around them. Formats are numbered by their
// order in the stream, so the two here are 0 and 1. The stream holds no sheet name, and the sheet
// is expected as "Sheet 1".
TEST(LegacyWorkbook, Biff4SingleStreamWorksheet) {
  TRecords r;
  r.Add(0x0409, Cat({W(0), W(0x0010), W(0)}));
  r.Add(0x0042, W(1252));
  // The height is in twentieths of a point, so 240 is 12 points. The word 1 after it is the bold
  // flag that the last check looks for.
  r.Add(0x0231, Cat({W(240), W(1), W(0x7FFF), Str8("Arial")}));
  r.Add(0x041E, Cat({W(0), Str8("General")}));
  r.Add(0x041E, Cat({W(0), Str8("0.0%")}));
  // XF 0: the style; XF 1: a cell XF of font 0 and format 1.
  r.Add(0x0443, Cat({{0, 0}, W(0xFFF4), {0x20, 0x00}, W(0), {0, 0, 0, 0}}));
  r.Add(0x0443, Cat({{0, 1}, W(0x0001), {0x20, 0x00}, W(0), {0, 0, 0, 0}}));
  r.Add(0x0200, Cat({W(0), W(2), W(0), W(2), W(0)}));
  r.Add(0x0203, Cat({Cell(0, 0, 1), Num(0.25)}));
  r.Add(0x0204, Cat({Cell(1, 0, 0), Str16("caf\xE9")}));
  TBytes f = {0x44, 0x00, 0xC0, 0x00, 0x1E, 0x02, 0x00, 0x05};  // A1*2
  r.Add(0x0406, Cat({Cell(0, 1, 1), Num(0.5), W(0), W(static_cast<uint16_t>(f.size())), f}));
  r.Add(0x000A, {});
  TBook b;
  b.Load(r.B);
  ASSERT_EQ(b.F.SheetCount(), 1);
  EXPECT_EQ(U8(b.F.GetActiveSheetName()), "Sheet 1");
  EXPECT_EQ(b.F.GetCellValue(1, 1).AsDouble(), 0.25);
  EXPECT_EQ(U8(VariantToString(b.F.GetCellValue(2, 1))), "café");
  EXPECT_EQ(U8(b.F.GetCellFormula(1, 2)), "=A1*2");
  EXPECT_EQ(b.F.GetCellValue(1, 2).AsDouble(), 0.5);
  const TQurFormat fmt = b.F.GetFormatList(b.F.GetCellFormat(1, 1));
  EXPECT_EQ(U8(fmt.Format), "0.0%");
  EXPECT_EQ(fmt.Font.Size20, 240);
  EXPECT_TRUE(fmt.Font.Style.Contains(flsBold));
}

// A BIFF4 workbook: globals, then per sheet a SHEETHDR with its name and a
// worksheet with fonts, formats and XFs of its own.
TEST(LegacyWorkbook, Biff4WorkbookSheetsKeepTheirOwnFormats) {
  // Returns the SHEETHDR followed by the sheet's records. The header states their size in bytes,
  // so the records are built first and the header is put in front afterwards.
  auto Sheet = [](const std::string& Name, const std::vector<std::pair<uint16_t, std::string>>& Fonts,
                  const std::vector<std::string>& Formats, const TBytes& Cells) {
    TRecords s;
    s.Add(0x0409, Cat({W(0), W(0x0010), W(0)}));
    for (const auto& [height, name] : Fonts) s.Add(0x0231, Cat({W(height), W(0), W(0x7FFF), Str8(name)}));
    for (const std::string& f : Formats) s.Add(0x041E, Cat({W(0), Str8(f)}));
    // XF 0 the style, XF 1 the cells': the sheet's last font and last format.
    s.Add(0x0443, Cat({{0, 0}, W(0xFFF4), {0x20, 0x00}, W(0), {0, 0, 0, 0}}));
    const size_t LastFont = Fonts.size() < 5 ? Fonts.size() - 1 : Fonts.size();  // no font is number 4
    s.Add(0x0443, Cat({{static_cast<uint8_t>(LastFont), static_cast<uint8_t>(Formats.size() - 1)}, W(0x0001),
                       {0x20, 0x00}, W(0), {0, 0, 0, 0}}));
    s.B.insert(s.B.end(), Cells.begin(), Cells.end());
    s.Add(0x000A, {});
    TRecords h;
    TBytes size(4);
    SetLongWord(size.data(), 0, static_cast<uint32_t>(s.B.size()));
    h.Add(0x008F, Cat({size, Str8(Name)}));
    return Cat({h.B, s.B});
  };
  // Cells of both sheets use XF 1, yet it means "0.00" in the first sheet and "0.0" in Helv in the
  // second. The two must stay apart when the sheets join one workbook.
  TRecords cells1, cells2;
  cells1.Add(0x0203, Cat({Cell(0, 0, 1), Num(0.5)}));
  cells1.Add(0x0204, Cat({Cell(1, 0, 0), Str16("caf\xE9")}));
  cells2.Add(0x0203, Cat({Cell(0, 0, 1), Num(3)}));
  const TBytes f = {0x44, 0x00, 0xC0, 0x00, 0x1E, 0x02, 0x00, 0x05};  // A1*2
  cells2.Add(0x0406, Cat({Cell(0, 1, 1), Num(6), W(0), W(static_cast<uint16_t>(f.size())), f}));
  TRecords g;
  g.Add(0x0409, Cat({W(0), W(0x0100), W(0)}));
  g.Add(0x0042, W(1252));
  g.Add(0x000A, {});
  const TBytes book = Cat({g.B, Sheet("First", {{200, "Arial"}}, {"General", "0.00"}, cells1.B),
                           Sheet("Second", {{200, "Arial"}, {240, "Courier"}, {300, "Times"}, {160, "Symbol"},
                                            {180, "Helv"}},
                                 {"General", "0%", "0.0"}, cells2.B)});
  auto Expect = [](TBook& b, const char* When) {
    SCOPED_TRACE(When);
    ASSERT_EQ(b.F.SheetCount(), 2);
    b.F.SetActiveSheet(1);
    EXPECT_EQ(U8(b.F.GetActiveSheetName()), "First");
    EXPECT_EQ(b.F.GetCellValue(1, 1).AsDouble(), 0.5);
    EXPECT_EQ(U8(b.F.GetFormatList(b.F.GetCellFormat(1, 1)).Format), "0.00");
    EXPECT_EQ(U8(VariantToString(b.F.GetCellValue(2, 1))), "café");
    b.F.SetActiveSheet(2);
    EXPECT_EQ(U8(b.F.GetActiveSheetName()), "Second");
    EXPECT_EQ(U8(b.F.GetCellFormula(1, 2)), "=A1*2");
    // The second sheet's XF 1: its own fifth font (past the number 4 no font has) and third format.
    const TQurFormat fmt = b.F.GetFormatList(b.F.GetCellFormat(1, 1));
    EXPECT_EQ(U8(fmt.Format), "0.0");
    EXPECT_EQ(U8(fmt.Font.Name), "Helv");
    EXPECT_EQ(fmt.Font.Size20, 180);
  };
  TBook b;
  b.Load(book);
  Expect(b, "opened");
  TBook again;
  again.Load(b.Save());
  Expect(again, "saved and opened again");
}

TEST(LegacyWorkbook, DamagedOlderFilesAreRefusedAsBefore) {
  // The BOF takes 10 bytes and the cell 18, so Tail begins at byte 28, the number in the repair
  // report. The first tail is a 4-byte header that promises 14 bytes and 3 bytes of body, hence
  // the 7 bytes dropped.
  auto Stream = [](uint16_t Dt, const TBytes& Tail) {
    TRecords r;
    r.Add(0x0409, Cat({W(0), W(Dt), W(0)}));
    r.Add(0x0203, Cat({Cell(0, 0, 0), Num(1)}));
    r.B.insert(r.B.end(), Tail.begin(), Tail.end());
    return r.B;
  };
  const TBytes cases[] = {
      Stream(0x0010, {0x03, 0x02, 0x0E, 0x00, 1, 2, 3}),  // a record that runs past the stream
      Stream(0x0100, {0x0A, 0x00, 0x00, 0x00}),           // a BIFF4 workbook without a sheet
  };
  for (const TBytes& doc : cases) {
    TBook b;
    EXPECT_EQ(ErrorOf([&] { b.Load(doc); }), "Error reading Excel records. File invalid");
  }
  // Repaired, the cut worksheet keeps the cell before the cut.
  TBook repaired;
  repaired.F.SetRepair(true);
  repaired.Load(cases[0]);
  EXPECT_EQ(repaired.F.GetCellValue(1, 1).AsDouble(), 1.0);
  ASSERT_EQ(repaired.F.RepairReport().size(), 1u);
  EXPECT_EQ(U8(repaired.F.RepairReport()[0]), "workbook: 7 bytes after byte 28 dropped: record runs past the stream");
  // An encrypted Excel 5 workbook is refused as encrypted, not read as records.
  {
    TBytes book = Biff5Book();
    // The insertion moves the sheets 8 bytes on without correcting their positions, so the refusal
    // has to come before those are used. Offset 12 is the BOF's 4-byte header plus its 8-byte
    // body.
    const TBytes filepass = {0x2F, 0x00, 0x04, 0x00, 0x12, 0x34, 0x56, 0x78};
    book.insert(book.begin() + 12, filepass.begin(), filepass.end());  // after the BOF
    TBook b;
    EXPECT_EQ(ErrorOf([&] { b.Load(InDocument(book)); }), "File is password protected");
  }
  // A BIFF8 workbook is none of this unit's business.
  TMemoryViewStream empty(QurEmptySheet().data(), QurEmptySheet().size());
  std::vector<uint8_t> biff8;
  // With false and an unmoved position, the caller can hand the same stream to the BIFF8 reader
  // from its start.
  EXPECT_FALSE(ReadLegacyWorkbook(empty, biff8));
  EXPECT_EQ(empty.Position(), 0);
}

}  // namespace
}  // namespace rowvault

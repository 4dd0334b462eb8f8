/*
 * Drives the import facade TQuireImport from outside, checking each answer against an expected
 * value or an exact error message. Most tests link a TXLSAdapter, start a workbook with NewFile,
 * OpenFile or LoadFromStream, and then read back through the facade what they wrote through it.
 * Some reach past the facade to the TWorkbook inside the TXLSFile, where sheets, rows, columns and
 * text positions count from 0 instead of 1. Saving to a stream or scratch file and loading again
 * shows what survives in the file format. Expected failures go through Fails, which turns a thrown
 * Exception into data that can be compared.
 */
#include "adapter/UQuireImport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// The message and whether the failure was of the general type itself.
struct TFailure {
  // Stays as it is when nothing was thrown, so comparing for inequality with this text means that
  // some Exception came, whatever its message.
  std::string Message = "<no error>";
  // False for a class derived from Exception, and also when nothing was thrown.
  bool General = false;
};

// Runs f and records the Exception it throws. Anything thrown that is not an Exception passes
// through and fails the test in gtest.
TFailure Fails(const std::function<void()>& f) {
  TFailure r;
  try {
    f();
  } catch (const Exception& e) {
    r.Message = e.what();
    // The exception is caught by reference, so typeid sees the thrown type; catching by value
    // would slice it and make this true for derived classes too.
    r.General = typeid(e) == typeid(Exception);
  }
  return r;
}

// A scratch folder for one test, removed with its contents at the end. Tests declare it before
// their facades, so it is destroyed after them, when their files are already closed.
class TempDir {
public:
  TempDir() {
    // Process id and test name together keep test processes that run side by side apart. It must
    // be built inside a running test, because current_test_info() is null outside one.
    P = std::filesystem::temp_directory_path() / ("rowvault-facade-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run can leave its folder behind and process ids come round again, so old contents
    // are cleared before the folder is made.
    std::filesystem::remove_all(P);
    std::filesystem::create_directories(P);
  }
  ~TempDir() { std::filesystem::remove_all(P); }
  std::u16string Name(const char* file) const { return Utf8ToUtf16((P / file).string()); }
  std::filesystem::path P;
};

// A file object whose closing fails, to show that the facade closes anyway.
class TFailingCloseFile : public TXLSFile {
public:
  // The counter is borrowed and must outlive this object; it lives in the adapter, which the test
  // declares before the facade.
  TFailingCloseFile(TXLSAdapter* a, int* disconnects) : TXLSFile(a), FDisconnects(disconnects) {}
  void CloseFile() override { RaiseMsg(msg::ErrLogical); }
  // Counts first and disconnects for real before throwing. With the throw any earlier, the call
  // would go uncounted or the base class would never let go of its file.
  void Disconnect() override {
    ++*FDisconnects;
    TXLSFile::Disconnect();
    RaiseMsg(msg::ErrLogical);
  }

private:
  int* FDisconnects;
};

// Makes files that fail on closing and keeps the totals for all of them, since each file is gone
// by the time the test looks at its count.
class TFailingCloseAdapter : public TXLSAdapter {
public:
  std::unique_ptr<TExcelFile> GetWorkbook() override {
    ++Made;
    return std::make_unique<TFailingCloseFile>(this, &Disconnects);
  }
  int Made = 0;
  int Disconnects = 0;
};

// Calls the operations on a facade that has an adapter but no file, so the missing file is the one
// thing left to complain about.
TEST(QuireImport, EveryOperationNeedsAnOpenFile) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  TMemoryStream stream;
  std::u16string l, r, c;
  // The name beside each call is only for SCOPED_TRACE, which tells the failing entry from the
  // others in this one loop. A new facade operation that needs a file gets a line here.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"GetCellValue", [&] { q.GetCellValue(1, 1); }},
      {"SetCellValue", [&] { q.SetCellValue(1, 1, TVariant(u"a")); }},
      {"GetCell", [&] { q.GetCell(1, 1); }},
      {"GetCellFormat", [&] { q.GetCellFormat(1, 1); }},
      {"GetCellFormatDef", [&] { q.GetCellFormatDef(1, 1); }},
      {"GetDefaultFormat", [&] { q.GetDefaultFormat(); }},
      {"SetCellString", [&] { q.SetCellString(1, 1, u"1"); }},
      {"SetRTFRuns", [&] { q.SetRTFRuns(1, 1, {}); }},
      {"GetQurFormatList", [&] { q.GetQurFormatList(0); }},
      {"GetQurFontList", [&] { q.GetQurFontList(0); }},
      {"AddFormat", [&] { q.AddFormat(TQurFormat()); }},
      {"Save", [&] { q.Save(u"/tmp/never-written.xls"); }},
      {"SaveToStream", [&] { q.SaveToStream(stream); }},
      {"GetSheetCount", [&] { q.GetSheetCount(); }},
      {"SetActiveSheet", [&] { q.SetActiveSheet(1); }},
      {"GetActiveSheetName", [&] { q.GetActiveSheetName(); }},
      {"InsertEmptySheets", [&] { q.InsertEmptySheets(1, 1); }},
      {"GetMaxRow", [&] { q.GetMaxRow(); }},
      {"GetColorPalette", [&] { q.GetColorPalette(1); }},
      {"GetOptions1904Dates", [&] { q.GetOptions1904Dates(); }},
      {"ToOADate", [&] { q.ToOADate(1); }},
      {"FillPageHeaderFooter", [&] { q.FillPageHeaderFooter(u"&Lx", l, r, c); }},
      {"NearestColorIndex", [&] { q.NearestColorIndex(0xFF); }},
      {"CellCount", [&] { q.CellCount(1); }},
      {"GetCellData", [&] { q.GetCellData(1, 0); }},
      {"AssignCellDataX", [&] { q.AssignCellDataX(1, 0, {TVariant(1.0), -1, false}); }},
      {"GetFirstColumn", [&] { q.GetFirstColumn(); }},
      {"PrepareBlockData", [&] { q.PrepareBlockData(1, 1, 2, 2); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    TFailure f = Fails(call);
    EXPECT_EQ(f.Message, "There is no open file");
    EXPECT_TRUE(f.General);
  }
  // Save has to refuse before it creates anything on disk, not just report the error afterwards.
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.xls"));
  // Neither the palette count nor the file object need one.
  EXPECT_EQ(q.GetColorPaletteCount(), 56);
  // Asking for the file object answers null instead of throwing, so callers can test for it.
  EXPECT_EQ(q.GetWorkbook(), nullptr);
}

// The three ways to get a file each need the adapter to make the file object, and are refused with
// the same message while none is linked.
TEST(QuireImport, CreatingAFileNeedsAnAdapter) {
  TQuireImport q;
  TMemoryStream stream;
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { q.NewFile(1); }, [&] { q.OpenFile(u"book.xls"); }, [&] { q.LoadFromStream(stream); }}) {
    TFailure f = Fails(call);
    EXPECT_EQ(f.Message, "There is no Adapter linked to the report");
    EXPECT_TRUE(f.General);
    EXPECT_FALSE(q.IsLoaded());
  }

  // The link is not the file: removing the adapter leaves the file open.
  TXLSAdapter adapter;
  q.SetAdapter(&adapter);
  EXPECT_EQ(q.Adapter(), &adapter);
  q.NewFile(1);
  TXLSAdapter other;
  // Only the linked adapter's own removal clears the link; being told about a different one
  // changes nothing.
  q.AdapterRemoved(&other);
  EXPECT_EQ(q.Adapter(), &adapter);
  q.AdapterRemoved(&adapter);
  EXPECT_EQ(q.Adapter(), nullptr);
  EXPECT_TRUE(q.IsLoaded());
  // Writing a cell shows that the file still works without the link, not merely that IsLoaded says
  // so.
  q.SetCellValue(1, 1, TVariant(u"still here"));
  EXPECT_EQ(Fails([&] { q.NewFile(1); }).Message, "There is no Adapter linked to the report");
  // A refused creation does not close the open file.
  EXPECT_TRUE(q.IsLoaded());
}

// The facade passes the cells-by-position, block and colour operations to the file.
TEST(QuireImport, CellsByPositionBlocksAndColoursPassThrough) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  // The second argument is an offset from the first column, not a column number: offset 0 is
  // GetFirstColumn() itself and offset 1 the column after it.
  q.AssignCellData(2, 0, TVariant(u"a"));
  q.AssignCellDataX(2, 1, {TVariant(2.5), -1, false});
  EXPECT_EQ(q.CellCount(2), 1);  // the bounds' width: one column without SetBounds
  EXPECT_EQ(q.GetCellData(2, 0).AsText(), u"a");
  EXPECT_EQ(q.GetCellDataX(2, 1).Value.ToDouble(), 2.5);
  EXPECT_EQ(q.GetCellValue(2, q.GetFirstColumn() + 1).ToDouble(), 2.5);
  // Prepares row 4 with offsets 1 to 2. Offset 2 from first column 1 is sheet column 3, where the
  // value is found after PasteBlockData.
  q.PrepareBlockData(4, 1, 4, 2);
  q.AssignBlockData(4, 2, TVariant(u"b"));
  q.PasteBlockData();
  EXPECT_EQ(q.GetCellValue(4, 3).AsText(), u"b");  // block columns are offsets too
  // Pure red is a palette entry; with the used colours, that entry is marked.
  const int32_t red = q.NearestColorIndex(0x0000FF);
  EXPECT_EQ(q.GetColorPalette(red), 0x0000FFu);
  // One flag for each of the 56 palette entries, the number GetColorPaletteCount() gives.
  std::vector<bool> used(56, false);
  EXPECT_EQ(q.NearestColorIndex(0x0000FF, used), red);
}

TEST(QuireImport, NewWorkbookTakesTextCellsAndSaves) {
  TempDir dir;
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  EXPECT_TRUE(q.IsLoaded());
  // A new workbook has no name until it is saved under one.
  EXPECT_EQ(q.ActiveFileName(), u"");
  EXPECT_EQ(q.GetSheetCount(), 1);
  EXPECT_EQ(q.GetActiveSheet(), 1);
  EXPECT_EQ(q.GetActiveSheetName(), u"Sheet1");
  // SetCellValue stores the variant as it is, so the text "12" stays text here and after
  // reloading; SetCellString is the call that turns such text into a number.
  q.SetCellValue(1, 1, TVariant(u"12"));
  q.SetCellValue(2, 3, TVariant(u"Zürich"));
  const std::u16string name = dir.Name("out.xls");
  q.Save(name);
  EXPECT_EQ(q.ActiveFileName(), name);

  // A second facade on the same adapter reads the file from disk, so the values below can't come
  // from the first one's memory.
  TQuireImport r(&adapter);
  r.OpenFile(name);
  EXPECT_EQ(r.ActiveFileName(), name);
  EXPECT_EQ(r.GetCellValue(1, 1), TVariant(u"12"));
  EXPECT_EQ(r.GetCellValue(2, 3), TVariant(u"Zürich"));
  // The cell at row 2, column 3 sets both limits; the empty cells between it and the first one
  // don't matter.
  EXPECT_EQ(r.GetMaxRow(), 2);
  EXPECT_EQ(r.GetMaxCol(), 3);

  // The same through a stream, with no name to remember.
  TMemoryStream out;
  r.SaveToStream(out);
  // Saving to a stream leaves the remembered name alone, while loading from a stream clears it, as
  // the check on s shows.
  EXPECT_EQ(r.ActiveFileName(), name);
  TQuireImport s(&adapter);
  TMemoryViewStream in(out.Data().data(), out.Data().size());
  s.LoadFromStream(in);
  EXPECT_EQ(s.ActiveFileName(), u"");
  EXPECT_EQ(s.GetCellValue(2, 3), TVariant(u"Zürich"));
  s.CloseFile();
  EXPECT_FALSE(s.IsLoaded());
  // Closing with no file open is allowed and does nothing.
  s.CloseFile();
}

// OpenFile and LoadFromStream give up the current file before the new one is known to be good.
// After a failure there is no file and no name, not the previous workbook.
TEST(QuireImport, AFailedOpenLeavesNoFile) {
  TempDir dir;
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  q.Save(dir.Name("good.xls"));
  ASSERT_TRUE(q.IsLoaded());

  // Missing, not a compound document, and a compound document without a workbook.
  { std::ofstream(dir.P / "text.xls") << "just some text, not a workbook at all......"; }
  const std::u16string missing = dir.Name("missing.xls");
  EXPECT_EQ(Fails([&] { q.OpenFile(missing); }).Message, "Can't find the file \"" + Utf16ToUtf8(missing) + "\"");
  EXPECT_FALSE(q.IsLoaded());
  EXPECT_EQ(q.ActiveFileName(), u"");

  // Opens a good file again, so that the next failure too has an open file and a name to lose.
  q.OpenFile(dir.Name("good.xls"));
  // The message depends on how far the reader gets into the text, so the test asks only that some
  // Exception is thrown.
  EXPECT_NE(Fails([&] { q.OpenFile(dir.Name("text.xls")); }).Message, "<no error>");
  EXPECT_FALSE(q.IsLoaded());
  EXPECT_EQ(q.ActiveFileName(), u"");

  // An Excel 5 workbook opens now (its "Book" stream is upgraded); renamed, the
  // stream is no workbook's any more.
  const std::string corpus = ROWVAULT_CORPUS_DIR;
  {
    std::ifstream in(corpus + "/poi-BOOK_in_capitals.xls", std::ios::binary);
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length is given because the text holds zero bytes, at which the constructor without a
    // length would stop.
    const std::string book("B\0O\0O\0K\0", 8);
    // Offset 6 is the K, after B, O and O at 0, 2 and 4, so the name becomes BOOX. It keeps its
    // length and nothing else in the document moves. Without the corpus file doc is empty, find
    // gives npos, and the checks below are skipped.
    if (const size_t at = doc.find(book); at != std::string::npos) doc[at + 6] = 'X';
    std::ofstream(dir.P / "no-workbook.xls", std::ios::binary) << doc;
  }
  if (std::filesystem::exists(corpus + "/poi-BOOK_in_capitals.xls")) {
    EXPECT_NE(Fails([&] { q.OpenFile(dir.Name("no-workbook.xls")); }).Message, "<no error>");
    EXPECT_FALSE(q.IsLoaded());
    // The same facade opens a good file right after a failed one, so a failure leaves nothing that
    // blocks it.
    q.OpenFile(Utf8ToUtf16(corpus + "/libxls-biff5-label-records.xls"));
    EXPECT_TRUE(q.IsLoaded());
  }

  TBytes junk(600, 0xD0);
  TMemoryViewStream in(junk.data(), junk.size());
  // Gives the failing stream load an open file to lose, as with the named files above.
  q.NewFile(1);
  EXPECT_NE(Fails([&] { q.LoadFromStream(in); }).Message, "<no error>");
  EXPECT_FALSE(q.IsLoaded());

  // The search folder of the adapter is used.
  adapter.BasePathToOpen = Utf8ToUtf16(dir.P.string());
  q.OpenFile(u"good.xls");
  EXPECT_TRUE(q.IsLoaded());
  // The name is kept as the caller gave it, without the folder it was found in.
  EXPECT_EQ(q.ActiveFileName(), u"good.xls");
}

// Both CloseFile and Disconnect of these files throw. The facade must swallow that, still reach
// Disconnect, and be ready for the next file.
TEST(QuireImport, ClosingIgnoresTheFilesOwnFailures) {
  TFailingCloseAdapter adapter;
  {
    TQuireImport q(&adapter);
    q.NewFile(1);
    q.NewFile(2);  // closes the first
    EXPECT_EQ(adapter.Disconnects, 1);
    EXPECT_EQ(q.GetSheetCount(), 2);
    q.CloseFile();
    EXPECT_EQ(adapter.Disconnects, 2);
    EXPECT_FALSE(q.IsLoaded());
    // Left open on purpose: the end of this block destroys the facade, which must close the third
    // file without letting its exceptions out of the destructor.
    q.NewFile(1);
  }
  // Releasing the facade closes its file.
  EXPECT_EQ(adapter.Made, 3);
  // Equal to Made, so each of the three files was disconnected exactly once.
  EXPECT_EQ(adapter.Disconnects, 3);
}

TEST(QuireImport, SettingTheActiveSheetAlsoSelectsIt) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(3);
  EXPECT_EQ(q.GetActiveSheet(), 1);
  q.SetActiveSheet(2);
  // The cast holds because TXLSAdapter makes TXLSFile objects. The pointer is good while q keeps
  // this file open, which it does to the end of the test.
  TWorkbook* wb = static_cast<TXLSFile*>(q.GetWorkbook())->GetTWorkbook();
  // Sheet 2 of the facade is index 1 in the workbook.
  EXPECT_EQ(wb->GetActiveSheet(), 1);
  EXPECT_TRUE(wb->Sheets()[1]->GetSelected());
  // The selection moves to the new sheet; the old one does not stay selected beside it.
  EXPECT_FALSE(wb->Sheets()[0]->GetSelected());
  q.SetCellValue(1, 1, TVariant(u"on two"));
  EXPECT_EQ(wb->GetWorkSheets(1)->Cells().GetValue(0, 0).Value, TVariant(u"on two"));

  // The file object's own SelectSheet leaves the active sheet as it is.
  q.SelectSheet(3);
  EXPECT_EQ(q.GetActiveSheet(), 2);
  // The two numbers look alike but name different sheets: the facade is still on its sheet 2,
  // while the workbook's index 2 is sheet 3, the selected one. That one decides where the saved
  // file opens.
  EXPECT_EQ(wb->GetActiveSheet(), 2);

  // A saved workbook opens on its selected sheet.
  TMemoryStream out;
  q.SaveToStream(out);
  TQuireImport r(&adapter);
  TMemoryViewStream in(out.Data().data(), out.Data().size());
  r.LoadFromStream(in);
  EXPECT_EQ(r.GetActiveSheet(), 3);

  // Puts two sheets before sheet 1, making 3 + 2 = 5. New names go on from the highest in use, so
  // Sheet4 comes first and the old Sheet1 moves to index 2.
  q.InsertEmptySheets(1, 2);
  EXPECT_EQ(q.GetSheetCount(), 5);
  EXPECT_EQ(wb->Globals().GetSheetName(0), u"Sheet4");
  EXPECT_EQ(wb->Globals().GetSheetName(2), u"Sheet1");
}

TEST(QuireImport, FormatAndFontListsCheckTheirIndex) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  const int32_t formats = q.FormatListCount();
  const int32_t fonts = q.FontListCount();
  const std::string fmtRange = " of the property \"FormatList\" is not in the range 0-" + std::to_string(formats - 1);
  const std::string fontRange = " of the property \"FontList\" is not in the range 0-" + std::to_string(fonts - 1);
  // The values just outside each end. The list length itself is refused, so setting a format there
  // does not append one; the count is checked again below.
  for (int32_t i : {-1, formats}) {
    TFailure f = Fails([&] { q.GetQurFormatList(i); });
    EXPECT_EQ(f.Message, "The index \"" + std::to_string(i) + "\"" + fmtRange);
    EXPECT_TRUE(f.General);
    EXPECT_EQ(Fails([&] { q.SetQurFormatList(i, TQurFormat()); }).Message,
              "The index \"" + std::to_string(i) + "\"" + fmtRange);
  }
  for (int32_t i : {-1, fonts}) {
    EXPECT_EQ(Fails([&] { q.GetQurFontList(i); }).Message, "The index \"" + std::to_string(i) + "\"" + fontRange);
    EXPECT_EQ(Fails([&] { q.SetQurFontList(i, TQurFont()); }).Message,
              "The index \"" + std::to_string(i) + "\"" + fontRange);
  }
  EXPECT_EQ(q.FormatListCount(), formats);
  // The last valid indexes read.
  q.GetQurFormatList(formats - 1);
  q.GetQurFontList(fonts - 1);
  // BIFF leaves font index 4 out of its numbering, so the facade answers it with font 0.
  EXPECT_EQ(q.GetQurFontList(4), q.GetQurFontList(0));

  TQurFormat f = q.GetDefaultFormat();
  f.Format = u"0.0";
  const int32_t x = q.AddFormat(f);
  EXPECT_EQ(q.GetQurFormatList(x), f);
  f.Format = u"0.00";
  // Replaces the entry in place: x stays valid, and whatever uses that index gets the new format.
  q.SetQurFormatList(x, f);
  EXPECT_EQ(q.GetQurFormatList(x).Format, u"0.00");
}

TEST(QuireImport, CellFormatDefFallsBackToRowColumnAndFifteen) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  TQurFormat red = q.GetDefaultFormat();
  red.Font.ColorIndex = 3;
  // Copied after the colour is set and then given their own colours, so the three formats differ
  // in nothing else and a wrong fallback shows.
  TQurFormat blue = red, green = red;
  blue.Font.ColorIndex = 5;
  green.Font.ColorIndex = 4;
  const int32_t xr = q.AddFormat(red), xb = q.AddFormat(blue), xg = q.AddFormat(green);

  // -1 means that the cell has no format of its own; GetCellFormatDef then looks at the row, the
  // column and at last format 15.
  EXPECT_EQ(q.GetCellFormat(1, 1), -1);
  EXPECT_EQ(q.GetCellFormatDef(1, 1), q.GetQurFormatList(15));
  EXPECT_EQ(q.GetCellFormatDef(1, 1), q.GetDefaultFormat());
  q.SetColumnFormat(2, xb);
  q.SetRowFormat(3, xr);
  EXPECT_EQ(q.GetCellFormatDef(1, 2), blue);
  EXPECT_EQ(q.GetCellFormatDef(3, 1), red);
  EXPECT_EQ(q.GetCellFormatDef(3, 2), red);  // the row before the column
  q.SetCellFormat(4, 2, xg);
  EXPECT_EQ(q.GetCellFormat(4, 2), xg);
  // Column 2 is blue, but the cell's own format wins over it.
  EXPECT_EQ(q.GetCellFormatDef(4, 2), green);
  EXPECT_FALSE(q.GetIsFormula(4, 2));
}

TEST(QuireImport, RichTextRunsThroughTheCell) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  TQurFormat pct = q.GetDefaultFormat();
  pct.Format = u"@";
  const int32_t x = q.AddFormat(pct);
  // A format other than the default lets the later check see whether setting the runs has reset
  // it.
  q.SetCellValueX(1, 1, TXlsCellValue{TVariant(u"Bold start"), x, false});
  // Each run is a first character, counted from 1, and a font that holds until the next run: font
  // 5 for characters 1 to 4, "Bold", and font 0 from character 5 on.
  q.SetRTFRuns(1, 1, {{1, 5}, {5, 0}});
  EXPECT_EQ(q.GetRTFRuns(1, 1), TRTFRunList({{1, 5}, {5, 0}}));
  // The cell keeps its value and format.
  EXPECT_EQ(q.GetCellValue(1, 1), TVariant(u"Bold start"));
  EXPECT_EQ(q.GetCellFormat(1, 1), x);
  TRTFRunList stored;
  static_cast<TXLSFile*>(q.GetWorkbook())->GetTWorkbook()->GetWorkSheets(0)->Cells().GetValueX2(0, 0, stored);
  // The workbook counts characters from 0, so starts 1 and 5 are stored as 0 and 4; the font
  // numbers stay the same.
  EXPECT_EQ(stored, TRTFRunList({{0, 5}, {4, 0}}));
  // Runs on an empty cell make nothing.
  q.SetRTFRuns(2, 2, {{1, 5}});
  EXPECT_EQ(q.GetCellFormat(2, 2), -1);
  EXPECT_TRUE(q.GetRTFRuns(2, 2).empty());
}

TEST(QuireImport, SetCellStringConveniences) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  // Texts that read the same in every locale.
  q.SetCellString(1, 1, u"TRUE");
  EXPECT_EQ(q.GetCellValue(1, 1), TVariant(true));
  q.SetCellString(1, 2, u"  not a number ");
  // Text that is neither a boolean nor a number is kept whole, with its outer spaces.
  EXPECT_EQ(q.GetCellValue(1, 2), TVariant(u"  not a number "));
  q.SetCellString(1, 3, u"42");
  EXPECT_EQ(q.GetCellValue(1, 3), TVariant(42.0));
  TQurFormat bold = q.GetDefaultFormat();
  bold.Font.Style.Include(flsBold);
  q.SetCellString(2, 1, bold, u"false");
  EXPECT_EQ(q.GetCellValue(2, 1), TVariant(false));
  EXPECT_EQ(q.GetQurFormatList(q.GetCellFormat(2, 1)), bold);
  q.SetCellString(2, 2, u"7", bold, u"", u"");
  EXPECT_EQ(q.GetCellValue(2, 2), TVariant(7.0));
  // Equal formats share one index, so formatting many cells alike does not make the format list
  // grow.
  EXPECT_EQ(q.GetCellFormat(2, 2), q.GetCellFormat(2, 1));
}

TEST(QuireImport, DatesAcrossThe1904System) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  // In the 1900 system both conversions leave the number alone. In the 1904 system ToOADate takes
  // off 1462 days and FromOADate adds them.
  EXPECT_EQ(q.ToOADate(1462), 1462);
  EXPECT_EQ(q.FromOADate(0), 0);
  q.SetOptions1904Dates(true);
  EXPECT_EQ(q.ToOADate(1462), 0);
  EXPECT_EQ(q.FromOADate(0), 1462);
  // 41275.25 goes to 39813.25 and back. A quarter is exact in binary, so the strict comparison
  // holds.
  EXPECT_EQ(q.FromOADate(q.ToOADate(41275.25)), 41275.25);
}

TEST(QuireImport, OptionsAndSheetSettingsPassThrough) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(2);
  EXPECT_TRUE(q.GetOutlineSummaryRowsBelowDetail());
  q.SetOutlineSummaryRowsBelowDetail(false);
  EXPECT_FALSE(q.GetOutlineSummaryRowsBelowDetail());
  q.SetActiveSheet(2);
  // The setting belongs to a sheet: switched off on sheet 1, it is still on for sheet 2.
  EXPECT_TRUE(q.GetOutlineSummaryRowsBelowDetail());
  q.SetActiveSheetName(u"Second");
  EXPECT_EQ(q.GetActiveSheetName(), u"Second");
  q.SetActiveSheetVisible(sv_Hidden);
  EXPECT_EQ(q.GetActiveSheetVisible(), sv_Hidden);
  EXPECT_TRUE(q.IsWorksheet(2));
  q.SetColorPalette(1, 0x0000FF);
  EXPECT_EQ(q.GetColorPalette(1), 0x0000FFu);
  EXPECT_TRUE(q.GetInvalidateFormulas());
  q.SetInvalidateFormulas(false);
  EXPECT_FALSE(q.GetInvalidateFormulas());
}

TEST(QuireImport, HeaderAndFooterSections) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(1);
  struct Case {
    const char16_t* Text;
    const char16_t* Left;
    const char16_t* Center;
    const char16_t* Right;
  };
  // Sections may come in either order and be missing. In "&L&P of &N&R&D", &L opens the left part,
  // &P and &N stay in it as text, &R opens the right part with "&D", and the centre stays empty.
  const std::vector<Case> cases = {
      {u"Page 1", u"", u"Page 1", u""},
      {u"&LA&RB", u"A", u"", u"B"},
      {u"&RB&LA", u"A", u"", u"B"},
      {u"&Lleft&Ccentre&Rright", u"left", u"centre", u"right"},
      {u"&Rr&Cc&Ll", u"l", u"c", u"r"},
      {u"", u"", u"", u""},
      {u"&C", u"", u"", u""},
      // Markers are case-sensitive, and other codes stay in the text.
      {u"&lA&rB", u"", u"&lA&rB", u""},
      {u"&L&P of &N&R&D", u"&P of &N", u"", u"&D"},
      // Text before the first marker goes to the centre.
      {u"Title&RRight", u"", u"Title", u"Right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    // Filled beforehand, so a section that the text does not mention must be cleared, not just
    // left alone.
    std::u16string l = u"x", r = u"x", m = u"x";
    // The call takes left, right, centre, not the order of the Case fields.
    q.FillPageHeaderFooter(c.Text, l, r, m);
    EXPECT_EQ(l, c.Left);
    EXPECT_EQ(m, c.Center);
    EXPECT_EQ(r, c.Right);
  }
}

// Hyperlinks of the active sheet: added, read, changed and deleted by index
// from 1 with ranges from 1, written and read back, in row and column order.
TEST(QuireImport, HyperLinksByIndexWithRangesFromOne) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(2);
  q.SetActiveSheet(2);
  EXPECT_EQ(q.HyperLinkCount(), 0);
  THyperLink url;
  url.Text = u"http://example.com/";
  url.Description = u"Example";
  url.Hint = u"Opens the site";
  THyperLink place;
  place.LinkType = hl_CurrentWorkbook;
  place.TextMark = u"Sheet1!A1";
  // The range is left, top, right, bottom. New links go to the end of the list, so this one has
  // index 1 although the next lies above it.
  q.AddHyperLink(TXlsCellRange{3, 5, 4, 6}, url);  // C5:D6
  q.AddHyperLink(TXlsCellRange{1, 1, 1, 1}, place);
  ASSERT_EQ(q.HyperLinkCount(), 2);
  EXPECT_EQ(q.GetHyperLink(1), url);
  const TXlsCellRange r = q.GetHyperLinkCellRange(1);
  EXPECT_EQ((std::vector<int32_t>{r.Left, r.Top, r.Right, r.Bottom}), (std::vector<int32_t>{3, 5, 4, 6}));
  // Index 0 and one past the count are refused, naming the range from 1.
  for (int32_t bad : {0, 3, -1}) {
    for (const std::function<void()>& call : std::vector<std::function<void()>>{
             [&] { q.GetHyperLink(bad); }, [&] { q.SetHyperLink(bad, url); }, [&] { q.GetHyperLinkCellRange(bad); },
             [&] { q.SetHyperLinkCellRange(bad, r); }, [&] { q.DeleteHyperLink(bad); }}) {
      TFailure f = Fails(call);
      EXPECT_EQ(f.Message, "The index \"" + std::to_string(bad) + "\" of the property \"HyperLinkIndex\" is not in the range 1-2");
      EXPECT_TRUE(f.General);
    }
  }
  // A range outside the sheet is refused and the link stays.
  EXPECT_EQ(Fails([&] { q.SetHyperLinkCellRange(2, TXlsCellRange{1, 1, 1, 65537}); }).Message,
            "Too many entries for this kind of record (65536 out of a maximum of 65535)");
  EXPECT_EQ(q.GetHyperLinkCellRange(2).Bottom, 1);
  // Moved and changed; it stays above the first: saving puts it first.
  q.SetHyperLinkCellRange(2, TXlsCellRange{2, 2, 2, 2});
  THyperLink file;
  file.LinkType = hl_LocalFile;
  file.Text = u"..\\book.xls";
  q.SetHyperLink(2, file);
  // Links of the other sheet are its own.
  q.SetActiveSheet(1);
  EXPECT_EQ(q.HyperLinkCount(), 0);
  TMemoryStream saved;
  q.SetActiveSheet(2);
  q.SaveToStream(saved);
  TMemoryViewStream in(saved.Data().data(), saved.Data().size());
  q.LoadFromStream(in);
  // Loading replaces the file and the links are those of the active sheet, so the sheet is chosen
  // again before they are read.
  q.SetActiveSheet(2);
  ASSERT_EQ(q.HyperLinkCount(), 2);
  EXPECT_EQ(q.GetHyperLink(1), file);
  EXPECT_EQ(q.GetHyperLinkCellRange(1).Top, 2);
  EXPECT_EQ(q.GetHyperLink(2), url);
  // A link of a file read in order moved below another: saving orders them again.
  q.SetHyperLinkCellRange(1, TXlsCellRange{1, 20, 1, 20});
  TMemoryStream again;
  q.SaveToStream(again);
  TMemoryViewStream in2(again.Data().data(), again.Data().size());
  q.LoadFromStream(in2);
  q.SetActiveSheet(2);
  EXPECT_EQ(q.GetHyperLink(1), url);
  EXPECT_EQ(q.GetHyperLink(2), file);
  q.DeleteHyperLink(2);
  ASSERT_EQ(q.HyperLinkCount(), 1);
  EXPECT_EQ(q.GetHyperLink(1), url);
  EXPECT_EQ(Fails([&] { q.GetHyperLink(2); }).Message,
            "The index \"2\" of the property \"HyperLinkIndex\" is not in the range 1-1");
}

// A chart sheet has no links, and adding one changes nothing.
TEST(QuireImport, HyperLinksOnAChartSheet) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.OpenFile(Utf8ToUtf16(std::string(ROWVAULT_CORPUS_DIR) + "/poi-44010-SingleChart.xls"));
  // Sheets count from 1, so 0 can stand for none found; the loop stops at the first sheet that is
  // not a worksheet.
  int32_t chart = 0;
  for (int32_t i = 1; i <= q.GetSheetCount() && chart == 0; ++i)
    if (!q.IsWorksheet(i)) chart = i;
  ASSERT_NE(chart, 0);
  q.SetActiveSheet(chart);
  q.AddHyperLink(TXlsCellRange{1, 1, 1, 1}, THyperLink{});
  EXPECT_EQ(q.HyperLinkCount(), 0);
  // With no links the range in the message runs from 1 to 0, so not even index 1 is valid.
  EXPECT_EQ(Fails([&] { q.DeleteHyperLink(1); }).Message,
            "The index \"1\" of the property \"HyperLinkIndex\" is not in the range 1-0");
}

}  // namespace
}  // namespace rowvault

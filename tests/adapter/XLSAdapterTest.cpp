#include "adapter/XLSAdapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// Body leaves out the 4-byte header, and Pos is the offset of that header in the stream, which is
// what a sheet's stored position is compared with.
struct TRawRecord {
  uint16_t Id;
  TBytes Body;
  size_t Pos;
};

TBytes StreamOf(const TBytes& doc, const std::u16string& name) {
  TMemoryViewStream s(doc.data(), doc.size());
  TOle2File ole(&s);
  // The stream must be selected first, since the length and the read below apply to the selected
  // one.
  ole.SelectStream(name);
  TBytes b(static_cast<size_t>(ole.Length()));
  ole.ReadMem(b.data(), static_cast<int64_t>(b.size()));
  return b;
}

// The records of a workbook stream up to the last sheet's EOF (zeros after it end it).
std::vector<TRawRecord> Records(const TBytes& wb) {
  std::vector<TRawRecord> r;
  size_t p = 0;
  while (p + 4 <= wb.size()) {
    // Id and length are little-endian: the bytes 09 08 10 00 give id 0x0809 and a body of 16
    // bytes, so the next header is 20 bytes further on.
    uint16_t id = static_cast<uint16_t>(wb[p] | (wb[p + 1] << 8));
    uint16_t n = static_cast<uint16_t>(wb[p + 2] | (wb[p + 3] << 8));
    if (id == 0) break;
    r.push_back({id, TBytes(wb.begin() + static_cast<std::ptrdiff_t>(p + 4),
                            wb.begin() + static_cast<std::ptrdiff_t>(p + 4 + n)),
                 p});
    p += 4 + n;
  }
  return r;
}

// With a stream given, the empty file name is not used and nothing is written to disk.
TBytes SaveToMemory(TXLSFile& f) {
  TMemoryStream out;
  f.SaveAsXls(u"", &out);
  return out.TakeData();
}

TBytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// Only Exception is turned into text; an exception of another type passes through and fails the
// test. The marker returned at the end lets a missing error show up as a plain text difference.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

// The process id and the test name keep parallel runs apart. The name comes from the running test,
// so an object can only be made inside one. The destructor also runs when an ASSERT leaves the
// test early.
class TempDir {
public:
  TempDir() {
    P = std::filesystem::temp_directory_path() / ("rowvault-adapter-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would upset the tests that count files.
    std::filesystem::remove_all(P);
    std::filesystem::create_directories(P);
  }
  ~TempDir() { std::filesystem::remove_all(P); }
  std::filesystem::path P;
};

TEST(XLSFile, NewWorkbookSavedUnchangedIsTheTemplateLessItsIndexRecords) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(1);
  EXPECT_EQ(f.SheetCount(), 1);
  EXPECT_EQ(f.GetActiveSheet(), 1);
  // A new workbook starts with this on, while the tests below that load a file expect it off.
  EXPECT_TRUE(f.GetInvalidateFormulas());
  TBytes doc = SaveToMemory(f);
  ASSERT_EQ(doc.size(), 14336u);

  const TBytes& tpl = QurEmptySheet();
  for (const char16_t* name : {u"\u0005SummaryInformation", u"\u0005DocumentSummaryInformation"})
    EXPECT_EQ(StreamOf(doc, name), StreamOf(tpl, name));

  // Expected: the template's records without TABID, RECALCID and INDEX, with COUNTRY
  // and BOOKEXT moved before BOUNDSHEET, the SST and EXTSST rebuilt after it.
  const std::vector<TRawRecord> template_ = Records(StreamOf(tpl, u"Workbook"));
  // The records to move are collected in a pass of their own, so they can be inserted wherever
  // they stand in the template.
  std::vector<TRawRecord> moved;
  for (const TRawRecord& r : template_)
    if (r.Id == 0x008C || r.Id == 0x0863) moved.push_back(r);
  std::vector<TRawRecord> want;
  for (const TRawRecord& r : template_) {
    if (r.Id == 0x013D || r.Id == 0x01C1 || r.Id == 0x020B || r.Id == 0x008C || r.Id == 0x0863) continue;
    // The insertion is made at each BOUNDSHEET, so the expected list is right only for a template
    // with one sheet.
    if (r.Id == 0x0085) want.insert(want.end(), moved.begin(), moved.end());
    want.push_back(r);
  }
  TBytes wb = StreamOf(doc, u"Workbook");
  ASSERT_EQ(wb.size(), 4096u);
  std::vector<TRawRecord> got = Records(wb);
  // Stops the test on a different count, because the loop indexes both lists with the same i.
  ASSERT_EQ(got.size(), want.size());
  size_t sheetBof = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Id, want[i].Id);
    // The first BOF opens the globals, so with one sheet the only later one is the sheet's.
    if (got[i].Id == 0x0809 && i > 0) sheetBof = got[i].Pos;
    if (got[i].Id == 0x0085) {
      ASSERT_EQ(got[i].Body.size(), want[i].Body.size());
      // The first four bytes hold the sheet's stream position, which changes when records are
      // dropped or moved. They are skipped here and checked against sheetBof afterwards.
      EXPECT_TRUE(std::equal(got[i].Body.begin() + 4, got[i].Body.end(), want[i].Body.begin() + 4));
    } else if (got[i].Id == 0x0200) {
      // DIMENSIONS is rebuilt: an empty sheet spans rows 0..0 and columns 0..1.
      EXPECT_EQ(got[i].Body, TBytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    } else {
      EXPECT_EQ(got[i].Body, want[i].Body);
    }
  }
  // The sheet's stream position points at its BOF, and the zeros after the last EOF count as data.
  for (const TRawRecord& r : got) {
    if (r.Id == 0x0085) {
      EXPECT_EQ(r.Body[0] | (r.Body[1] << 8) | (r.Body[2] << 16), static_cast<int>(sheetBof));
    }
  }
  // The last record is an EOF without a body, so its 4-byte header is all there is to step over
  // before the zeros.
  EXPECT_TRUE(std::all_of(wb.begin() + static_cast<std::ptrdiff_t>(got.back().Pos + 4), wb.end(),
                          [](uint8_t c) { return c == 0; }));
}

// Steps each accepted on its own must not add up to a workbook that cannot be
// saved: the step that would is refused, and the others keep a visible sheet
// shown and no hidden one selected.
TEST(XLSFile, SheetStepsNeverLeaveAnUnsaveableWorkbook) {
  struct TStep {
    char Op;  // c: copy sheet A before B; s: select sheet A; h: hide; d: delete A sheets
    int32_t A = 0, B = 0;
  };
  struct TCase {
    const char* Name;
    int32_t Sheets;
    std::vector<TStep> Steps;
    std::string LastStepFails;  // the message of the last step, empty when it is accepted
  };
  const TCase cases[] = {
      {"copy before the only sheet, then hide the original", 1, {{'c', 1, 1}, {'s', 2}, {'h'}}, ""},
      {"copy after it, then hide the copy", 1, {{'c', 1, 2}, {'s', 2}, {'h'}}, ""},
      {"delete the only visible sheet", 2, {{'h'}, {'s', 2}, {'d', 1}}, "There are not visible sheets on the file"},
      {"delete the shown sheet, a hidden one stays", 3, {{'s', 2}, {'h'}, {'s', 1}, {'d', 1}}, ""},
      {"hide the only sheet", 1, {{'h'}}, "There are not visible sheets on the file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXLSAdapter adapter;
    TXLSFile f(&adapter);
    f.Connect();
    f.NewFile(c.Sheets);
    std::string last;
    for (const TStep& st : c.Steps) {
      last = Fails([&] {
        switch (st.Op) {
          case 'c': f.InsertAndCopySheets(st.A, st.B, 1); break;
          case 's': f.SetActiveSheet(st.A); break;
          case 'h': f.HideActiveSheet(sv_Hidden); break;
          default: f.DeleteSheet(st.A); break;
        }
      });
    }
    EXPECT_EQ(last, c.LastStepFails.empty() ? "<no error>" : c.LastStepFails);
    const TBytes before = c.LastStepFails.empty() ? TBytes{} : SaveToMemory(f);
    TBytes doc;
    EXPECT_EQ(Fails([&] { doc = SaveToMemory(f); }), "<no error>");
    if (!c.LastStepFails.empty()) {
      EXPECT_EQ(doc, before);
    }
    TXLSFile again(&adapter);
    again.Connect();
    TMemoryViewStream in(doc.data(), doc.size());
    EXPECT_EQ(Fails([&] { again.LoadFromStream(in); }), "<no error>");
  }
}

TEST(XLSFile, NewWorkbookWithThreeSheetsNamesThemInOrder) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(3);
  ASSERT_EQ(f.SheetCount(), 3);
  TWorkbookGlobals& g = f.GetTWorkbook()->Globals();
  EXPECT_EQ(g.GetSheetName(0), u"Sheet1");
  EXPECT_EQ(g.GetSheetName(1), u"Sheet2");
  EXPECT_EQ(g.GetSheetName(2), u"Sheet3");
  // Sheets count from 1 in the file object but from 0 in the globals, so Sheet1 is sheet 1 here
  // and index 0 above.
  for (int32_t i = 1; i <= 3; ++i) EXPECT_TRUE(f.IsWorksheet(i));

  // Saved and opened again, the three sheets are still there.
  TBytes doc = SaveToMemory(f);
  TXLSFile g2(&adapter);
  g2.Connect();
  TMemoryViewStream in(doc.data(), doc.size());
  g2.LoadFromStream(in);
  EXPECT_EQ(g2.SheetCount(), 3);
  EXPECT_FALSE(g2.GetInvalidateFormulas());
  EXPECT_EQ(g2.GetTWorkbook()->Globals().GetSheetName(2), u"Sheet3");
}

TEST(XLSFile, OverwritingAnExistingFileNeedsPermission) {
  TempDir dir;
  const std::filesystem::path target = dir.P / "out.xls";
  { std::ofstream(target) << "keep me"; }
  const std::u16string name = Utf8ToUtf16(target.string());

  TXLSAdapter adapter;
  TXLSFile refused(&adapter);
  adapter.AllowOverwritingFiles = true;  // too late: the file object keeps its own copy
  refused.Connect();
  refused.NewFile(1);
  EXPECT_EQ(Fails([&] { refused.Save(false, name, nullptr, nullptr, nullptr); }),
            "Can't write to file \"" + target.string() + "\". Check it is not in use by another user");
  // The refusal has to come before the target is opened for writing, or these seven bytes would be
  // gone.
  EXPECT_EQ(ReadFile(target), TBytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

  // This file object is created after the flag was set and so takes over the permission.
  std::unique_ptr<TExcelFile> allowed = adapter.GetWorkbook();
  allowed->Connect();
  allowed->NewFile(1);
  allowed->Save(false, name, nullptr, nullptr, nullptr);
  EXPECT_EQ(ReadFile(target).size(), 14336u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.P), {}), 1);
}

TEST(XLSFile, SavingToAStreamChecksNoFileName) {
  TempDir dir;
  const std::filesystem::path target = dir.P / "exists.xls";
  { std::ofstream(target) << "x"; }
  TXLSAdapter adapter;
  // Overwriting is not allowed here, so a save that looked at the name would be refused because
  // the file exists. The stream takes the whole document and the file keeps its single byte.
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(1);
  TMemoryStream out;
  f.Save(false, Utf8ToUtf16(target.string()), nullptr, nullptr, &out);
  EXPECT_EQ(out.Size(), 14336);
  EXPECT_EQ(ReadFile(target).size(), 1u);
}

TEST(XLSFile, FailedSaveLeavesNoPartialFileAndKeepsTheOldOne) {
  TempDir dir;
  TXLSAdapter adapter;
  // With overwriting allowed, the save over old.xls gets past the file name check and fails on the
  // hidden sheet instead.
  adapter.AllowOverwritingFiles = true;
  TXLSFile f(&adapter, true);
  f.Connect();
  f.NewFile(1);
  // With its only sheet hidden the workbook refuses to be written, after the
  // compound document has been started.
  f.GetTWorkbook()->Globals().SetSheetVisible(0, sv_Hidden);

  const std::filesystem::path fresh = dir.P / "fresh.xls";
  EXPECT_EQ(Fails([&] { f.SaveAsXls(Utf8ToUtf16(fresh.string()), nullptr); }),
            "To save this file, you must select a visible sheet");
  EXPECT_FALSE(std::filesystem::exists(fresh));

  const std::filesystem::path old = dir.P / "old.xls";
  { std::ofstream(old) << "old"; }
  EXPECT_NE(Fails([&] { f.SaveAsXls(Utf8ToUtf16(old.string()), nullptr); }), "<no error>");
  EXPECT_EQ(ReadFile(old).size(), 3u);
  // Only old.xls may remain: neither failed save leaves a partial or temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.P), {}), 1);
}

TEST(XLSFile, UnwritablePathNamesTheFile) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter, true);
  f.Connect();
  f.NewFile(1);
  const std::string path = "/nonexistent-folder-rowvault/out.xls";
  std::string m = Fails([&] { f.SaveAsXls(Utf8ToUtf16(path), nullptr); });
  // Searching backwards from position 0 can only match at the start, so this tests the beginning
  // of the message and lets more text follow it.
  EXPECT_EQ(m.rfind("Can't write to file \"" + path + "\". Check it is not in use by another user", 0), 0u) << m;
}

TEST(XLSFile, OpenedFileKeepsItsOtherStreams) {
  // The embedded workbook stands for a file with streams of its own.
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  const TBytes& tpl = QurEmptySheet();
  TMemoryViewStream in(tpl.data(), tpl.size());
  f.LoadFromStream(in);
  EXPECT_FALSE(f.GetInvalidateFormulas());
  // The document properties are not part of the workbook stream, so they survive only if the save
  // carries the loaded file's other streams over.
  TBytes doc = SaveToMemory(f);
  EXPECT_EQ(StreamOf(doc, u"\u0005SummaryInformation"), StreamOf(tpl, u"\u0005SummaryInformation"));
}

TEST(XLSFile, MissingFileAndNoWorkbookFail) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  // The file object exists but is not connected yet, and that alone makes NewFile fail.
  EXPECT_EQ(Fails([&] { f.NewFile(1); }), "There is no open file");
  f.Connect();
  EXPECT_EQ(Fails([&] { f.OpenFile(u"/no/such/file.xls"); }), "Can't find the file \"/no/such/file.xls\"");
  // Set after the file object was made and still used, so the base path is read when a file is
  // opened, unlike the overwriting permission. The message shows the joined path, not the bare
  // name.
  adapter.BasePathToOpen = u"/no/such/folder";
  EXPECT_EQ(Fails([&] { f.OpenFileAndSearch(u"book.xls"); }), "Can't find the file \"/no/such/folder/book.xls\"");
}

// A load for reading alone reads every sheet as a whole load does (values,
// formats, formulas), refuses a save, and leaves later loads and new files whole.
TEST(TXLSFileReadOnlyLoad, ReadsAsAWholeLoadAndRefusesSaving) {
  auto listing = [](TXLSFile& f) {
    std::u16string out;
    for (int32_t s = 1; s <= f.SheetCount(); ++s) {
      f.SetActiveSheet(s);
      for (int32_t r = 1; r <= f.MaxRow(); ++r)
        for (int32_t c = 1; c <= f.MaxCol(); ++c) {
          const TXlsCellValue v = f.GetCellValueX(r, c);
          out += VariantToString(v.Value) + u"|" + Utf8ToUtf16(std::to_string(v.XF)) + u"|";
          if (v.IsFormula) out += f.GetCellFormula(r, c);
          out += u"\n";
        }
    }
    return out;
  };
  int compared = 0;
  for (const char* name : {"poi-52447.xls", "poi-AbnormalSharedFormulaFlag.xls", "poi-44010-SingleChart.xls"}) {
    const std::u16string path = Utf8ToUtf16(std::string(ROWVAULT_CORPUS_DIR) + "/" + name);
    TXLSAdapter adapter;
    TXLSFile whole(&adapter, true), reading(&adapter, true);
    whole.Connect();
    reading.Connect();
    reading.SetReadOnlyLoad(true);
    whole.OpenFile(path);
    reading.OpenFile(path);
    EXPECT_FALSE(whole.LoadedReadOnly());
    EXPECT_TRUE(reading.LoadedReadOnly());
    EXPECT_TRUE(listing(whole) == listing(reading)) << name;
    TMemoryStream out;
    EXPECT_THROW(reading.SaveAsXls(u"", &out), Exception);
    EXPECT_EQ(out.Data().size(), 0u);
    // A new workbook is whole whatever was asked.
    reading.NewFile(1);
    EXPECT_FALSE(reading.LoadedReadOnly());
    reading.SaveAsXls(u"", &out);
    EXPECT_GT(out.Data().size(), 0u);
    ++compared;
  }
  EXPECT_EQ(compared, 3);
}

}  // namespace
}  // namespace rowvault

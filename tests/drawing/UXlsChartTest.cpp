/*
 * Checks that the series links of charts move with the cells they point to. The first tests build
 * small record lists from LinkBody, Area3d and ChartWith, run operations on them and read the
 * links back, often through AreaOf. The later ones open sample workbooks as TBook, change whole
 * sheets, compare the formulas that Series lists, and often repeat the comparison on a book saved
 * and loaded again by Reloaded. Drawings gathers the drawing and shape ids of sheets and charts
 * for ExpectUniqueIds. The workbook tests are skipped when HaveCorpus finds no sample file.
 */
#include "drawing/UXlsChart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "drawing/UEscherOtherRecords.h"
#include "drawing/UEscherRecords.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/records/WorkbookTestUtil.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using recordtest::Bytes;
using recordtest::BodyOf;
using recordtest::Concat;
using recordtest::DataOf;
using recordtest::FailureOf;
using recordtest::Word;

// --- The series links of one chart ------------------------------------------------

// A BRAI body of series values linked to Tokens.
Bytes LinkBody(const Bytes& Tokens, uint8_t aLinkId = 1) {
  // The token length is the word at byte 6 and the tokens start at byte 8; tests that damage a
  // link or read its sheet reference count on these offsets.
  return Concat({{aLinkId, 2}, Word(0), Word(0), Word(static_cast<uint16_t>(Tokens.size())), Tokens});
}
// ptgArea3d over rows R1..R2, columns C1..C2 (0-based), absolute.
Bytes Area3d(uint16_t Ixti, uint16_t R1, uint16_t R2, uint8_t C1, uint8_t C2) {
  // The token takes 11 bytes: the id, then five words at 1, 3, 5, 7 and 9. The columns are widened
  // to words whose high bits, the relative flags, stay zero.
  return Concat({{0x3B}, Word(Ixti), Word(R1), Word(R2), Word(C1), Word(C2)});
}

struct TArea {
  uint16_t R1, R2, C1, C2;
  bool operator==(const TArea&) const = default;
};
TArea AreaOf(const TChartAIRecord& r) {
  const uint8_t* d = r.Data.data() + TChartAIRecord::FormulaOffset;
  // Offsets count from the token id, so the sheet reference at 1 is passed over. The mask keeps
  // the column number and drops the flag bits above it.
  return {GetWord(d, 3), GetWord(d, 5), static_cast<uint16_t>(GetWord(d, 7) & 0xFF),
          static_cast<uint16_t>(GetWord(d, 9) & 0xFF)};
}

// EXTERNSHEET index i is sheet i; a new reference for sheet s is 10 + s.
TSheetInfo Info(int32_t InsSheet, int32_t FormulaSheet) {
  TSheetInfo si;
  si.InsSheet = InsSheet;
  si.FormulaSheet = FormulaSheet;
  // New references start at 10 so that a rewritten link can be told from an untouched one: sheet 3
  // becomes reference 13, and 13 leads back to sheet 3.
  si.GetSheet = [](int32_t Ref) { return Ref >= 10 ? Ref - 10 : Ref; };
  si.SetSheet = [](int32_t Sheet) { return Sheet + 10; };
  return si;
}

std::unique_ptr<TChartRecordList> ChartWith(const std::vector<Bytes>& Links) {
  auto l = std::make_unique<TChartRecordList>();
  // BEGIN takes index 0, so the links start at index 1 in the order given, and END closes the
  // list.
  l->Add(std::make_unique<TBeginRecord>(xlr_BEGIN, TRecordData()));
  for (const Bytes& b : Links) l->Add(CreateRecordById(xlr_ChartAI, DataOf(b)));
  l->Add(std::make_unique<TEndRecord>(xlr_END, TRecordData()));
  return l;
}

// =Sheet1!$B$2:$B$10 seen from a chart on sheet 2, for every operation.
TEST(ChartRecords, SeriesLinksFollowTheirCells) {
  // The range is rows 1 to 9 of column 1, counted from 0. Two rows inserted at row 1 move both
  // ends, to 3 and 11; three inserted at row 5 move only the end, to 12. Deleting rows 0 to 2
  // takes the first two rows of the range, and the rest, 3 to 9, becomes 0 to 6.
  const struct {
    const char* what;
    std::function<void(TChartRecordList&)> op;
    TArea after;
  } cases[] = {
      {"two rows inserted above row 2", [](TChartRecordList& l) { l.ArrangeInsertRowsAndCols(1, 2, 0, 0, Info(0, 2)); },
       {3, 11, 1, 1}},
      {"rows inserted inside the range", [](TChartRecordList& l) { l.ArrangeInsertRowsAndCols(5, 3, 0, 0, Info(0, 2)); },
       {1, 12, 1, 1}},
      {"rows inserted below it", [](TChartRecordList& l) { l.ArrangeInsertRowsAndCols(10, 3, 0, 0, Info(0, 2)); },
       {1, 9, 1, 1}},
      {"a column inserted before B", [](TChartRecordList& l) { l.ArrangeInsertRowsAndCols(0, 0, 1, 1, Info(0, 2)); },
       {1, 9, 2, 2}},
      {"rows 1 to 3 deleted", [](TChartRecordList& l) { l.ArrangeInsertRowsAndCols(0, -3, 0, 0, Info(0, 2)); },
       {0, 6, 1, 1}},
      {"rows inserted on another sheet", [](TChartRecordList& l) { l.ArrangeInsertRowsAndCols(1, 2, 0, 0, Info(1, 2)); },
       {1, 9, 1, 1}},
      // Absolute references move with a copied chart.
      {"copied one row down", [](TChartRecordList& l) { l.ArrangeCopyRowsAndCols(1, 0); }, {2, 10, 1, 1}},
      {"copied two columns across", [](TChartRecordList& l) { l.ArrangeCopyRowsAndCols(0, 2); }, {1, 9, 3, 3}},
  };
  for (const auto& c : cases) {
    auto lOwner = ChartWith({LinkBody(Area3d(0, 1, 9, 1, 1))});
    TChartRecordList& l = *lOwner;
    // Moving a reference rewrites numbers inside its token, so the size of the list must not
    // change.
    const int64_t size = l.GetTotalSize();
    c.op(l);
    ASSERT_EQ(l.AICache().size(), 1u);
    EXPECT_EQ(AreaOf(*l.AICache()[0]), c.after) << c.what;
    EXPECT_EQ(l.GetTotalSize(), size) << c.what;
  }
}

TEST(ChartRecords, RangesDeletedOrPushedOffTheSheetBecomeErrors) {
  auto lOwner = ChartWith({LinkBody(Area3d(0, 1, 9, 1, 1))});
  TChartRecordList& l = *lOwner;
  // A negative count deletes: nine rows from row 1 are exactly the rows 1 to 9 of the range, so
  // nothing of it is left.
  l.ArrangeInsertRowsAndCols(1, -9, 0, 0, Info(0, 2));
  // 0x3D is the error form of the 0x3B area token; only the token id is checked.
  EXPECT_EQ(l.AICache()[0]->Data[TChartAIRecord::FormulaOffset], 0x3D);
  auto upOwner = ChartWith({LinkBody(Area3d(0, 1, 9, 1, 1))});
  TChartRecordList& up = *upOwner;
  // Two rows up would put the first row at 1 - 2 = -1, above the sheet.
  up.ArrangeCopyRowsAndCols(-2, 0);
  EXPECT_EQ(up.AICache()[0]->Data[TChartAIRecord::FormulaOffset], 0x3D);
}

TEST(ChartRecords, ACopiedSheetsChartShowsTheCopy) {
  // Sheet 0 copied to sheet 3: links to sheet 0 go to the copy, others stay.
  auto lOwner = ChartWith({LinkBody(Area3d(0, 1, 9, 1, 1)), LinkBody(Area3d(1, 1, 9, 1, 1))});
  TChartRecordList& l = *lOwner;
  l.ArrangeCopySheet(Info(3, 0));
  // Byte 9 is the sheet reference, after 8 bytes of link header and the token id. The copy is
  // sheet 3, hence reference 3 + 10 = 13.
  EXPECT_EQ(GetWord(l.AICache()[0]->Data.data(), 9), 13);
  EXPECT_EQ(GetWord(l.AICache()[1]->Data.data(), 9), 1);
}

TEST(ChartRecords, LiteralAndShortLinksAreLeftAlone) {
  const Bytes literal = LinkBody({});
  // Three bytes end before the token length at byte 6, so the operations must neither read that
  // length nor raise an error.
  const Bytes shortOne = {0x01, 0x02, 0x00};
  auto lOwner = ChartWith({literal, shortOne});
  TChartRecordList& l = *lOwner;
  // Both sheet numbers are 0 and rows and columns are both inserted at 0, so a real reference to
  // sheet 0 would certainly move.
  l.ArrangeInsertRowsAndCols(0, 5, 0, 5, Info(0, 0));
  l.ArrangeCopyRowsAndCols(3, 3);
  l.ArrangeCopySheet(Info(1, 0));
  ASSERT_EQ(l.AICache().size(), 2u);
  EXPECT_EQ(BodyOf(*l.AICache()[0]), literal);
  EXPECT_EQ(BodyOf(*l.AICache()[1]), shortOne);
  EXPECT_EQ(l.AICache()[1]->FLen, 0);
}

TEST(ChartRecords, TheCacheFollowsTheList) {
  auto lOwner = ChartWith({LinkBody(Area3d(0, 1, 9, 1, 1)), LinkBody(Area3d(0, 20, 29, 2, 2))});
  TChartRecordList& l = *lOwner;
  ASSERT_EQ(l.AICache().size(), 2u);
  // Index 0 is BEGIN. The cache points to records in the list, so it must drop the entry together
  // with the record; the link that remains is the one over rows 20 to 29.
  l.Delete(1);  // the first link
  ASSERT_EQ(l.AICache().size(), 1u);
  l.ArrangeInsertRowsAndCols(0, 1, 0, 0, Info(0, 0));
  EXPECT_EQ(AreaOf(*l.AICache()[0]), (TArea{21, 30, 2, 2}));

  // A copy has its own links; changing it leaves the source as it was.
  TChartRecordList copy;
  copy.CopyFrom(&l);
  ASSERT_EQ(copy.AICache().size(), 1u);
  // Different pointers show that the copy's cache leads to its own records and not to those of the
  // source.
  EXPECT_NE(copy.AICache()[0], l.AICache()[0]);
  EXPECT_NE(dynamic_cast<TEndRecord*>(copy[copy.Count() - 1]), nullptr);
  copy.ArrangeCopyRowsAndCols(1, 0);
  EXPECT_EQ(AreaOf(*copy.AICache()[0]).R1, 22);
  EXPECT_EQ(AreaOf(*l.AICache()[0]).R1, 21);

  // The copy is checked before this, while the source still holds the link it is compared with.
  l.Clear();
  EXPECT_TRUE(l.AICache().empty());
}

TEST(ChartRecords, DamagedLinksAreRefusedWithTheChartMessage) {
  Bytes pastTheBody = LinkBody(Area3d(0, 1, 9, 1, 1));
  // The body has 8 + 11 = 19 bytes, so 40 token bytes would run far past its end.
  SetWord(pastTheBody.data(), 6, 40);  // claims more tokens than the body holds
  Bytes cutToken = LinkBody(Area3d(0, 1, 9, 1, 1));
  cutToken.resize(cutToken.size() - 3);
  // With three bytes cut off, 8 token bytes remain and the length says so. The formula fits its
  // body this time, but the area token needs 11 bytes.
  SetWord(cutToken.data(), 6, 8);
  const struct {
    const char* what;
    Bytes body;
    const char* message;
  } cases[] = {
      {"an unsupported token", LinkBody(Concat({{0x18}, Bytes(6, 0)})), "Error in Chart formula. Token Id: 0x18"},
      {"formula past the body", pastTheBody, "Error in Chart formula. Token Id: 0x3B"},
      {"a reference cut short", cutToken, "Error in Chart formula. Token Id: 0x3B"},
  };
  for (const auto& c : cases) {
    auto lOwner = ChartWith({c.body});
    TChartRecordList& l = *lOwner;
    // Both operations run on the same list, so the first refusal must leave the link in a state
    // that the second refuses with the same message.
    EXPECT_EQ(FailureOf([&] { l.ArrangeInsertRowsAndCols(0, 1, 0, 0, Info(0, 0)); }), c.message) << c.what;
    EXPECT_EQ(FailureOf([&] { l.ArrangeCopyRowsAndCols(1, 0); }), c.message) << c.what;
  }
}

// --- Charts of real workbooks ---------------------------------------------------------

Bytes ReadCorpus(const std::string& Name) {
  // A file that cannot be opened gives empty bytes and no error here, which is why the tests ask
  // HaveCorpus first.
  std::ifstream f(fs::path(ROWVAULT_CORPUS_DIR) / Name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct TBook : workbooktest::TOpened {
  using TOpened::TOpened;
  // A name loads a sample file; the inherited constructors still take the bytes of a document, as
  // Reloaded needs.
  explicit TBook(const std::string& Name) : TOpened(ReadCorpus(Name)) {}
  // Every series formula of sheet i, charts separated by "|".
  std::string Series(int32_t i) {
    std::string r;
    for (const TWorkbook::TChartListing& c : W.Charts(i)) {
      if (!r.empty()) r += "|";
      // A space goes between the formulas of one chart, but not at the start of the text or right
      // after a "|".
      for (const std::u16string& s : c.Series) r += (r.empty() || r.back() == '|' ? "" : " ") + Narrow(s);
    }
    return r;
  }
  // Each character is cut to one byte, so this suits only the plain ASCII names and formulas
  // compared here.
  static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
  // Saves the workbook and loads the result: sizes must agree with what was written.
  std::unique_ptr<TBook> Reloaded() {
    TMemoryStream out;
    {
      // The view reads the document this book was opened from, and the changed workbook is written
      // into a new document in out.
      TMemoryViewStream src(Document.data(), Document.size());
      TOle2File ole(&src);
      ole.PrepareForWrite(&out, u"Workbook", {});
      const int64_t start = ole.Position();
      // The expected size is taken before saving, and both calls get the same false, so that they
      // speak of the same output. The positions around SaveToStream measure just the bytes it
      // wrote.
      const uint64_t expected = W.FixBoundSheetsOffset(false);
      W.SaveToStream(ole, false);
      EXPECT_EQ(static_cast<uint64_t>(ole.Position() - start), expected);
      // The document has to be closed before out is read below.
      ole.Close();
    }
    return std::make_unique<TBook>(out.Data());
  }
};

// Only this one file is looked for; tests that read other sample files rely on the same answer.
bool HaveCorpus() { return fs::exists(fs::path(ROWVAULT_CORPUS_DIR) / "poi-SimpleChart.xls"); }

TEST(ChartsOfWorkbooks, EmbeddedChartFollowsItsOwnSheet) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  // The arguments give the sheet, then row and row count, then column and column count, from 0.
  // Copying rows 30 and 31 in at row 4 adds two rows inside the range, so its end goes from 25 to
  // 27. Deleting column A destroys the second link, which becomes #REF!, while column B moves into
  // its place.
  const struct {
    const char* what;
    std::function<void(TWorkbook&)> op;
    const char* series;
  } cases[] = {
      {"as read", [](TWorkbook&) {}, "='Sheet1'!$B$1:$B$25 ='Sheet1'!$A$1:$A$25"},
      {"two rows inserted at the top", [](TWorkbook& w) { w.InsertRowsAndCols(0, 0, 2, 0, 0); },
       "='Sheet1'!$B$3:$B$27 ='Sheet1'!$A$3:$A$27"},
      {"rows copied into the range",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 30, 31, 4, 1, 0, 0, 0, 0, false); },
       "='Sheet1'!$B$1:$B$27 ='Sheet1'!$A$1:$A$27"},
      {"a column inserted before B", [](TWorkbook& w) { w.InsertRowsAndCols(0, 0, 0, 1, 1); },
       "='Sheet1'!$C$1:$C$25 ='Sheet1'!$A$1:$A$25"},
      {"the first row deleted", [](TWorkbook& w) { w.DeleteRowsAndCols(0, 0, 1, 0, 0); },
       "='Sheet1'!$B$1:$B$24 ='Sheet1'!$A$1:$A$24"},
      {"column A deleted", [](TWorkbook& w) { w.DeleteRowsAndCols(0, 0, 0, 0, 1); },
       "='Sheet1'!$A$1:$A$25 =#REF!"},
      {"rows inserted on another sheet", [](TWorkbook& w) { w.InsertRowsAndCols(1, 0, 2, 0, 0); },
       "='Sheet1'!$B$1:$B$25 ='Sheet1'!$A$1:$A$25"},
      {"a sheet inserted before it", [](TWorkbook& w) { w.InsertSheets(-1, 0, 1); },
       "='Sheet1'!$B$1:$B$25 ='Sheet1'!$A$1:$A$25"},
  };
  for (const auto& c : cases) {
    TBook b("poi-SimpleChart.xls");
    c.op(b.W);
    // One case puts a sheet in front of Sheet1, which then has index 1, so the sheet is found by
    // name.
    const int32_t sheet = b.W.Globals().GetSheetName(0) == u"Sheet1" ? 0 : 1;
    EXPECT_EQ(b.Series(sheet), c.series) << c.what;
    // Listing again after a save proves that the change reached the written records and not just
    // the objects in memory.
    EXPECT_EQ(b.Reloaded()->Series(sheet), c.series) << c.what << ", saved";
  }
}

TEST(ChartsOfWorkbooks, ChartsOnOtherSheetsAndChartSheetsFollowTheDataSheet) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  TBook two("poi-WithTwoCharts.xls");
  two.W.InsertRowsAndCols(0, 0, 3, 0, 0);
  // Both charts refer to Sheet1, so only the three rows inserted there show in the result: rows 1
  // to 6 become 4 to 9.
  two.W.InsertRowsAndCols(1, 0, 5, 0, 5);  // the chart's own sheet: nothing to follow
  const auto saved = two.Reloaded();
  EXPECT_EQ(saved->Series(1), "='Sheet1'!$A$4:$A$9 ='Sheet1'!$B$4:$B$9");
  EXPECT_EQ(saved->Series(2), "='Sheet1'!$E$4:$E$9 ='Sheet1'!$D$4:$D$9");

  TBook scatter("poi-SimpleScatterChart.xls");
  // Row 0 is copied in front of itself once, so each reference goes down one row: $B$1 to $B$2 and
  // $B$2:$B$3 to $B$3:$B$4.
  scatter.W.InsertAndCopyRowsAndCols(0, 0, 0, 0, 1, 0, 0, 0, 0, false);
  // Index 0 is the data sheet with its embedded chart and index 1 the chart sheet; both show the
  // same cells.
  EXPECT_EQ(scatter.Series(0), "='Sheet1'!$B$2 ='Sheet1'!$B$3:$B$4 ='Sheet1'!$A$3:$A$4");
  EXPECT_EQ(scatter.Reloaded()->Series(1), "='Sheet1'!$B$2 ='Sheet1'!$B$3:$B$4 ='Sheet1'!$A$3:$A$4");
}

// The drawings of a workbook: sheet drawings and the charts' own ones.
struct TDwg {
  uint32_t Id;
  std::vector<uint32_t> Shapes;
};

// A chart's drawing, read from its single MSODRAWING record.
void ChartDrawings(const TChartRecordList& Chart, std::vector<TDwg>& Out) {
  for (size_t i = 0; i < Chart.Count(); ++i) {
    const TBaseRecord* r = Chart[i];
    if (r == nullptr || r->Id != xlr_MSODRAWING) continue;
    TDwg d{0, {}};
    const uint8_t* b = r->Data.data();
    for (size_t p = 0; p + 8 <= r->DataSize();) {
      const uint16_t pre = GetWord(b, p), type = GetWord(b, p + 2);
      const uint32_t len = GetLongWord(b, p + 4);
      // A container is marked by 0xF in its low four bits. Stepping over its 8-byte header alone
      // leads into its children, so nested records are walked in one flat loop; other records are
      // skipped with their bodies.
      if ((pre & 0xF) == 0xF) {
        p += 8;
        continue;
      }
      // The drawing id is the instance, the upper 12 bits of the first word; a shape record begins
      // its body with the shape id.
      if (type == 0xF008) d.Id = pre >> 4;
      if (type == 0xF00A) d.Shapes.push_back(GetLongWord(b, p + 8));
      p += 8 + len;
    }
    Out.push_back(d);
  }
}

std::vector<TDwg> Drawings(TWorkbook& W) {
  std::vector<TDwg> r;
  for (int32_t i = 0; i < W.SheetCount(); ++i) {
    // A chart sheet has no worksheet drawing, so its records are read directly; the null check
    // below then passes over it.
    if (auto* chart = dynamic_cast<TQurChart*>(W.Sheets()[static_cast<size_t>(i)])) ChartDrawings(chart->FChartRecords, r);
    TWorkSheet* w = W.GetWorkSheets(i);
    if (w == nullptr || w->FDrawing.RecordCache() == nullptr) continue;
    const TEscherDwgCache& c = *w->FDrawing.RecordCache();
    TDwg d{c.Dg != nullptr ? c.Dg->Instance() : 0u, {}};
    for (const TEscherSPRecord* sp : c.Shape) d.Shapes.push_back(sp->ShapeId());
    r.push_back(d);
    // A chart inside a sheet has a drawing of its own, listed separately because its ids must also
    // be unique in the whole workbook.
    for (const TWorkSheet::TEmbeddedChart& e : w->EmbeddedCharts()) ChartDrawings(*e.Records, r);
  }
  return r;
}

// Drawing ids and shape ids are unique, and every shape id lies in a cluster of
// the drawing group that belongs to its drawing.
void ExpectUniqueIds(TWorkbook& W) {
  const std::vector<TDwg> all = Drawings(W);
  const TEscherDggRecord& dgg = *W.Globals().DrawingGroup().RecordCache()->Dgg;
  std::set<uint32_t> dgIds, shapeIds;
  size_t shapes = 0;
  for (const TDwg& d : all) {
    EXPECT_TRUE(dgIds.insert(d.Id).second) << "drawing id " << d.Id << " twice";
    for (uint32_t id : d.Shapes) {
      ++shapes;
      EXPECT_TRUE(shapeIds.insert(id).second) << "shape id " << id << " twice";
      // Clusters hold 1024 ids and count from 1, so id 2050 lies in cluster 2, whose entry starts
      // at 16 + 8 * 1 = 24 and begins with the id of the owning drawing.
      const size_t k = id / 1024;
      // The assertion ends the check here, so a bad id cannot lead to a read outside the cluster
      // table.
      ASSERT_TRUE(k >= 1 && k <= dgg.ClusterCount()) << id;
      EXPECT_EQ(GetLongWord(dgg.Data.data(), 16 + 8 * (k - 1)), d.Id) << "shape " << id;
    }
  }
  EXPECT_GT(shapes, 0u);
  // The set is sorted, so its last element is the largest id in use, and the stored maximum must
  // lie above it.
  EXPECT_GT(dgg.MaxSpId(), *shapeIds.rbegin());
}

TEST(ChartsOfWorkbooks, CopiedSheetKeepsShapeIdsUniqueAndShowsItsOwnData) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  TBook b("poi-SimpleChart.xls");
  const int32_t n = b.W.SheetCount();
  // Sheet 0 is copied once to position n, behind the last sheet. The name of the copy is not known
  // beforehand, so it is read back below.
  b.W.InsertSheets(0, n, 1);
  const auto saved = b.Reloaded();
  ExpectUniqueIds(saved->W);
  const std::string name = TBook::Narrow(saved->W.Globals().GetSheetName(n));
  EXPECT_EQ(saved->Series(0), "='Sheet1'!$B$1:$B$25 ='Sheet1'!$A$1:$A$25");
  EXPECT_EQ(saved->Series(n), "='" + name + "'!$B$1:$B$25 ='" + name + "'!$A$1:$A$25");

  // The copy follows its own sheet, the original its own.
  saved->W.InsertRowsAndCols(n, 0, 1, 0, 0);
  EXPECT_EQ(saved->Series(0), "='Sheet1'!$B$1:$B$25 ='Sheet1'!$A$1:$A$25");
  EXPECT_EQ(saved->Series(n), "='" + name + "'!$B$2:$B$26 ='" + name + "'!$A$2:$A$26");
}

TEST(ChartsOfWorkbooks, ChartSheetsFollowSheetsInsertedCopiedAndDeleted) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  TBook b("poi-SimpleScatterChart.xls");  // Sheet1 with an embedded chart, then a chart sheet
  const std::string series = "='Sheet1'!$B$1 ='Sheet1'!$B$2:$B$3 ='Sheet1'!$A$2:$A$3";
  b.W.InsertSheets(1, 2, 1);   // a copy of the chart sheet keeps showing Sheet1
  b.W.InsertSheets(0, 3, 2);   // two copies of Sheet1 with its embedded chart
  b.W.InsertSheets(-1, 0, 1);  // a sheet before Sheet1: the references follow it
  ExpectUniqueIds(b.W);
  // The order is now the new sheet, Sheet1, the chart sheet, its copy and the two copies of
  // Sheet1.
  ASSERT_EQ(b.W.SheetCount(), 6);
  EXPECT_EQ(b.Series(2), series);
  EXPECT_EQ(b.Series(3), series);
  b.W.InsertRowsAndCols(1, 0, 1, 0, 0);
  // Removing the sheet in front moves the others down by one: Sheet1 and the two chart sheets are
  // 0 to 2, the copies 3 and 4. The row was inserted in Sheet1 after copying, so the copies keep
  // their old rows.
  b.W.DeleteSheets(0, 1);
  const auto saved = b.Reloaded();
  ExpectUniqueIds(saved->W);
  const std::string moved = "='Sheet1'!$B$2 ='Sheet1'!$B$3:$B$4 ='Sheet1'!$A$3:$A$4";
  EXPECT_EQ(saved->Series(0), moved);
  EXPECT_EQ(saved->Series(1), moved);
  EXPECT_EQ(saved->Series(2), moved);
  // The copies of Sheet1 show their own data.
  for (int32_t i : {3, 4}) {
    const std::string name = TBook::Narrow(saved->W.Globals().GetSheetName(i));
    EXPECT_EQ(saved->Series(i), "='" + name + "'!$B$1 ='" + name + "'!$B$2:$B$3 ='" + name + "'!$A$2:$A$3");
  }
}

TEST(ChartsOfWorkbooks, ListingGivesAnchorsAndChartSheets) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  TBook b("poi-SimpleScatterChart.xls");
  const auto embedded = b.W.Charts(0);
  ASSERT_EQ(embedded.size(), 1u);
  EXPECT_FALSE(embedded[0].ChartSheet);
  EXPECT_EQ(embedded[0].Anchor.Row1, 3);
  EXPECT_EQ(embedded[0].Anchor.Col1, 0);
  EXPECT_GT(embedded[0].Anchor.Row2, embedded[0].Anchor.Row1);
  const auto sheet = b.W.Charts(1);
  ASSERT_EQ(sheet.size(), 1u);
  // A chart sheet lists itself as its single chart.
  EXPECT_TRUE(sheet[0].ChartSheet);
  EXPECT_EQ(sheet[0].Series.size(), 3u);
  EXPECT_EQ(FailureOf([&] { b.W.Charts(5); }), "Sheet number \"5\" invalid. Must be between 0 and 1");
}

// A series link whose formula claims more bytes than its record holds: the file
// opens and saves, the link is kept as read; listing and reshaping refuse it.
TEST(ChartsOfWorkbooks, DamagedSeriesLinkIsRefusedNotReadPast) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  Bytes stream = workbooktest::StreamOf(ReadCorpus("poi-SimpleChart.xls"));
  size_t at = 0;
  // Each step is the 4-byte record header plus the size stored at p + 2. The word at p + 10 is the
  // token length, 6 bytes into the body; links without tokens are passed over because they have no
  // formula to damage.
  for (size_t p = 0; p + 4 <= stream.size(); p += 4 + GetWord(stream.data(), p + 2))
    if (GetWord(stream.data(), p) == xlr_ChartAI && GetWord(stream.data(), p + 10) > 0) {
      at = p;
      break;
    }
  // A link cannot be the first record of the stream, so 0 can mean that none was found.
  ASSERT_GT(at, 0u);
  SetWord(stream.data(), at + 10, 0xFFFF);
  // Header and body are kept as damaged, to be looked for in the saved stream at the end.
  const Bytes link(stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + GetWord(stream.data(), at + 2)));
  TBook b(recordtest::MakeDocument(stream));
  EXPECT_EQ(FailureOf([&] { b.W.Charts(0); }), "Error in Chart formula. Token Id: 0x3B");
  EXPECT_EQ(FailureOf([&] { b.W.InsertRowsAndCols(0, 0, 1, 0, 0); }), "Error in Chart formula. Token Id: 0x3B");
  // A copy that cannot follow its sheet is not made.
  const int32_t sheets = b.W.SheetCount();
  EXPECT_EQ(FailureOf([&] { b.W.InsertSheets(0, 1, 2); }), "Error in Chart formula. Token Id: 0x3B");
  // The refused copy must leave no trace: the sheet list and the globals keep their counts, and
  // the second sheet is still Sheet2.
  EXPECT_EQ(b.W.SheetCount(), sheets);
  EXPECT_EQ(b.W.Globals().GetSheetCount(), sheets);
  EXPECT_EQ(b.W.Globals().GetSheetName(1), u"Sheet2");
  const Bytes saved = workbooktest::StreamOf(b.Reloaded()->Document);
  // The saved stream must hold the damaged link byte for byte, so neither the refused operations
  // nor the save may have altered it.
  EXPECT_NE(std::search(saved.begin(), saved.end(), link.begin(), link.end()), saved.end());
}

}  // namespace
}  // namespace rowvault

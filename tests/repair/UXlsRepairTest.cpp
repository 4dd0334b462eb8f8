#include "repair/UXlsRepair.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "ole2/UOle2Impl.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/UQurVariant.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;
constexpr int kRows = 400;

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

struct TBook {
  explicit TBook(bool Repair = false) : F(&Adapter) {
    F.SetRepair(Repair);
    F.Connect();
  }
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

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "<no error>";
}

// A sound workbook: a number and a text per row, large enough for regular sectors.
TBytes SoundBook() {
  TBook b;
  b.F.NewFile(1);
  for (int r = 1; r <= kRows; ++r) {
    b.F.SetCellValue(r, 1, TVariant(r * 1.5));
    b.F.SetCellValue(r, 2, TVariant(u"row " + Utf8ToUtf16(std::to_string(r))));
  }
  return b.Save();
}

TBytes StreamOf(const TBytes& Doc) {
  TMemoryViewStream in(Doc.data(), Doc.size());
  TOle2File ole(&in);
  ole.SelectStream(u"Workbook");
  TBytes s(static_cast<size_t>(ole.Length()));
  ole.ReadMem(s.data(), static_cast<int64_t>(s.size()));
  return s;
}

// Positions of the records with this id, in stream order.
std::vector<size_t> Find(const TBytes& S, uint16_t Id) {
  std::vector<size_t> at;
  for (size_t p = 0; p + 4 <= S.size(); p += 4 + GetWord(S.data(), p + 2))
    if (GetWord(S.data(), p) == Id) at.push_back(p);
  return at;
}

// Rows 1..n of the sound book read back the same.
int RowsKept(TXLSFile& F) {
  int n = 0;
  while (n < kRows && F.GetCellValue(n + 1, 1).AsDouble() == (n + 1) * 1.5 &&
         U8(VariantToString(F.GetCellValue(n + 1, 2))) == "row " + std::to_string(n + 1))
    ++n;
  return n;
}

TEST(Repair, DamagedFilesOpenWithWhatCanBeRead) {
  const TBytes sound = SoundBook();
  const TBytes stream = StreamOf(sound);
  const std::vector<size_t> numbers = Find(stream, 0x027E);  // the numbers are RK cells
  ASSERT_GT(numbers.size(), 300u);

  struct TCase {
    const char* What;
    TBytes Doc;
    std::string Report;   // a part of the report
    int MinRows;          // rows kept at least
  };
  std::vector<TCase> cases;
  {  // the stream ends inside a cell record
    TBytes s = stream;
    s.resize(numbers[300] + 7);
    cases.push_back({"record past the stream", WorkbookDocument(s), "dropped: record runs past the stream", 300});
  }
  {  // the shared string table claims more strings than it holds
    TBytes s = stream;
    const size_t sst = Find(s, 0x00FC).at(0);
    SetLongWord(s.data(), sst + 8, GetLongWord(s.data(), sst + 8) + 7);
    cases.push_back({"bad string count", WorkbookDocument(s), "7 shared strings at byte", kRows});
  }
  {  // a link of the workbook's sector chain leads outside the file
    TBytes d = sound;
    const uint32_t fat = GetLongWord(d.data(), 76);
    // The link after the workbook's twentieth sector, wherever the chain runs: past the globals.
    uint32_t sect = 0;
    for (size_t e = 0; e < 4; ++e) {
      const size_t dir = 512 + 512 * size_t{GetLongWord(d.data(), 48)} + 128 * e;
      if (GetWord(d.data(), dir) == 'W') sect = GetLongWord(d.data(), dir + 116);
    }
    for (int k = 0; k < 19; ++k) sect = GetLongWord(d.data(), 512 + 512 * size_t{fat} + 4 * sect);
    SetLongWord(d.data(), 512 + 512 * size_t{fat} + 4 * sect, 0x00FFFFF0);
    cases.push_back({"broken sector chain", d, "broken sector chain", 50});
  }
  for (TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBook strict;
    const std::string refused = ErrorOf([&] { strict.Load(c.Doc); });
    EXPECT_NE(refused, "<no error>") << "opening stays strict without repair";
    TBook repaired(true);
    ASSERT_EQ(ErrorOf([&] { repaired.Load(c.Doc); }), "<no error>");
    ASSERT_GE(repaired.F.SheetCount(), 1);
    std::string report;
    for (const std::u16string& l : repaired.F.RepairReport()) report += U8(l) + "\n";
    EXPECT_NE(report.find(c.Report), std::string::npos) << report;
    EXPECT_GE(RowsKept(repaired.F), c.MinRows) << report;
    // A repaired save is a sound workbook: it opens strictly, with the same cells.
    TBook again;
    ASSERT_EQ(ErrorOf([&] { again.Load(repaired.Save()); }), "<no error>");
    EXPECT_EQ(RowsKept(again.F), RowsKept(repaired.F));
  }
  // A sound file opened with repair reports nothing.
  TBook fine(true);
  fine.Load(sound);
  EXPECT_TRUE(fine.F.RepairReport().empty());
  EXPECT_EQ(RowsKept(fine.F), kRows);
}

TEST(Repair, NothingOfAWorkbookIsRefusedAsBefore) {
  const TBytes junk(3000, 0x41);
  TBook b(true);
  EXPECT_NE(ErrorOf([&] { b.Load(junk); }), "<no error>");
}

}  // namespace
}  // namespace rowvault

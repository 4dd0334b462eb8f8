/*
 * Tests how a section of a workbook stream loads, reports its size, saves and clears, using
 * TListSection, which keeps the records between its BOF and EOF in one list. A test builds a byte
 * stream, reads the first header, lets ReadBof take the BOF and hands that to LoadFromStream,
 * which reads on until an EOF record. These calls share one header variable by reference: a read
 * leaves the next record's header in it, so one section can start where the last one ended. The
 * saved bytes are then compared with the input and with TotalSize.
 */
#include "records/UXlsSections.h"

#include <gtest/gtest.h>

#include "records/UXlsBaseRecordLists.h"
#include "tests/records/RecordTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;

// The smallest section that follows the load and save contract: every record
// between BOF and EOF in one list.
class TListSection : public TBaseSection {
public:
  TBaseRecordList FRecords;

  void Clear() override {
    FRecords.Clear();
    TBaseSection::Clear();
  }
  uint64_t TotalSize() override { return TBaseSection::TotalSize() + static_cast<uint64_t>(FRecords.GetTotalSize()); }
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                      TSST* /*SST*/) override {
    // Clearing has to come before FBOF is set, or it would release the BOF that was just handed
    // over.
    Clear();
    FBOF = std::move(First);
    for (;;) {
      std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
      // The EOF stays out of FRecords: the base class already counts it, and SaveToStream writes
      // it after the list.
      if (R->Id == xlr_EOF) {
        FEOF.reset(static_cast<TEOFRecord*>(R.release()));
        return;
      }
      FRecords.Add(std::move(R));
    }
  }
  void SaveToStream(TOle2File& DataStream) override {
    FBOF->SaveToStream(DataStream);
    FRecords.SaveToStream(DataStream);
    FEOF->SaveToStream(DataStream);
  }
  void SaveRangeToStream(TOle2File& DataStream, int32_t /*SheetIndex*/, const TXlsCellRange& /*aRange*/) override {
    SaveToStream(DataStream);
  }
};

const Bytes kBof = Concat({Word(0x0600), Word(xlb_Worksheet), Fill(12, 1)});

std::unique_ptr<TBOFRecord> ReadBof(TOle2File& f, TRecordHeader& h) {
  auto r = LoadRecords(f, h);
  EXPECT_EQ(r->Id, xlr_BOF);
  return std::unique_ptr<TBOFRecord>(static_cast<TBOFRecord*>(r.release()));
}

TEST(BaseSection, BofAndEofOnlyIs24BytesAndSavesAsThem) {
  const Bytes stream = Concat({Rec(xlr_BOF, kBof), Rec(xlr_EOF, {})});
  auto reader = ReaderOf(stream);
  TRecordHeader h = reader->FirstHeader();
  TListSection s;
  s.LoadFromStream(reader->File, h, ReadBof(reader->File, h), nullptr);
  // The BOF takes 4 bytes of header and 16 of body, the empty EOF 4 more: 20 + 4 = 24.
  EXPECT_EQ(s.TotalSize(), 24u);
  EXPECT_EQ(s.TotalRangeSize(0, CellRange), 24u);
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { s.SaveToStream(f); }), stream);

  s.Clear();
  EXPECT_EQ(s.FBOF, nullptr);
  EXPECT_EQ(s.FEOF, nullptr);
  s.Clear();  // a second clear finds nothing to release
  EXPECT_EQ(s.TotalSize(), 0u);
}

TEST(BaseSection, SectionsFollowEachOtherAndATruncatedLastOneEnds) {
  const Bytes first = Concat({Rec(xlr_BOF, kBof), Rec(0x1234, Fill(7, 1)), Rec(xlr_EOF, {})});
  // The second section breaks off after one record, in the middle of a header.
  const Bytes second = Concat({Rec(xlr_BOF, kBof), Rec(0x00EC, Fill(30, 2)), Rec(xlr_CONTINUE, Fill(5, 3)), {0x0A}});
  auto reader = ReaderOf(Concat({first, second}));
  TRecordHeader h = reader->FirstHeader();
  TListSection a, b;
  a.LoadFromStream(reader->File, h, ReadBof(reader->File, h), nullptr);
  EXPECT_EQ(h.Id, xlr_BOF);  // the header after the section's EOF
  EXPECT_EQ(a.FRecords.Count(), 1u);
  EXPECT_EQ(a.TotalSize(), first.size());
  b.LoadFromStream(reader->File, h, ReadBof(reader->File, h), nullptr);
  ASSERT_NE(b.FEOF, nullptr);
  // The CONTINUE is joined to the record before it, so the list holds one record and not two.
  EXPECT_EQ(b.FRecords.Count(), 1u);
  const Bytes saved = CaptureWrite([&](TOle2File& f) {
    a.SaveToStream(f);
    b.SaveToStream(f);
  });
  // The lone byte 0x0A cannot form a header and is dropped; the EOF created for the cut-off
  // section is written after the last whole record.
  EXPECT_EQ(saved, Concat({first, Bytes(second.begin(), second.end() - 1), Rec(xlr_EOF, {})}));
  EXPECT_EQ(a.TotalSize() + b.TotalSize(), saved.size());
}

TEST(BaseSection, RecordsPlacedBeforeAFailureStayWithTheSection) {
  const Bytes stream = Concat({Rec(xlr_BOF, kBof), Rec(0x1234, Fill(40, 1)), Rec(xlr_FILEPASS, Fill(10, 0)),
                               Rec(xlr_EOF, {})});
  auto reader = ReaderOf(stream);
  TRecordHeader h = reader->FirstHeader();
  TListSection s;
  // The exception comes while FILEPASS is read, after the BOF and the 0x1234 record have been
  // stored. Nothing is rolled back, so Clear has to be able to release a half-loaded section.
  EXPECT_EQ(FailureOf([&] { s.LoadFromStream(reader->File, h, ReadBof(reader->File, h), nullptr); }),
            "File is password protected");
  EXPECT_NE(s.FBOF, nullptr);
  EXPECT_EQ(s.FRecords.Count(), 1u);
  s.Clear();
  EXPECT_EQ(s.FRecords.Count(), 0u);
}

}  // namespace
}  // namespace rowvault

#include "drawing/UXlsEscher.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "drawing/UXlsClientData.h"
#include "drawing/UEscherOtherRecords.h"
#include "tests/drawing/EscherTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace eschertest;
using recordtest::FailureOf;
using recordtest::Fill;
using recordtest::Rec;
using sheettest::SplitRecords;
using sheettest::TRawRecord;
using TRecs = std::vector<std::pair<uint16_t, Bytes>>;

Bytes Stream(const TRecs& aRecs) {
  Bytes s;
  for (const auto& [id, body] : aRecs) s = Concat({s, Rec(id, body)});
  return s;
}

// Loads a drawing (or, with aGroup, the drawing group) from records that end with
// an EOF; the EOF must be the next record.
template <class T>
void Load(T& aTarget, const TRecs& aRecs) {
  auto reader = recordtest::ReaderOf(Concat({Stream(aRecs), Rec(xlr_EOF, {})}));
  TRecordHeader h = reader->FirstHeader();
  std::unique_ptr<TBaseRecord> first = LoadRecords(reader->File, h);
  if constexpr (std::is_same_v<T, TDrawing>) aTarget.LoadFromStream(reader->File, h, nullptr, std::move(first));
  else aTarget.LoadFromStream(reader->File, h, std::move(first));
  EXPECT_EQ(h.Id, xlr_EOF);
}

template <class T>
Bytes Save(T& aTarget) {
  const Bytes out = recordtest::CaptureWrite([&](TOle2File& f) { aTarget.SaveToStream(f); });
  EXPECT_EQ(aTarget.TotalSize(), static_cast<int64_t>(out.size()));
  return out;
}

// A drawing with a picture shape (client data, so an OBJ follows) and a shape
// with a large property block; the first part ends with the client data.
struct TSample {
  Bytes First, Second;
  explicit TSample(size_t aLargeSize = 40) {
    const Bytes picture = Container(0xF004, {Shape(1025, 0xA00), BlipOpt(1), Anchor(1, 2, 4, 9), ClientData()});
    const Bytes large = Container(0xF004, {Shape(1026, 0xA00), Atom(0, 0xF122, Fill(aLargeSize, 7))});
    const Bytes solver = Container(0xF005, {Atom(0, 0xF012, Concat({Long(2), Long(1025), Long(1026), Long(1026),
                                                                    Long(0), Long(0)}))}, 1);
    const Bytes all = Container(0xF002, {Atom(0x10, 0xF008, Concat({Long(3), Long(1026)})),
                                         Container(0xF003, {Patriarch(1024), picture, large}), solver});
    const size_t cut = all.size() - large.size() - solver.size();
    First.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
    Second.assign(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
  }
};

Bytes Part(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

TRecs GroupRecords() {
  const Bytes group =
      Container(0xF000, {Atom(0, 0xF006, Concat({Long(1027), Long(2), Long(3), Long(1), Long(1), Long(3)})),
                         Container(0xF001, {Atom(0x0062, 0xF007, Concat({Bytes{6, 4}, Fill(22, 3), Long(1), Bytes(8, 0)}))}, 1)});
  return {{xlr_MSODRAWINGGROUP, group}};
}

// Whatever records the drawing came in, an unchanged drawing goes back into the
// same ones: a header cut by a record boundary, CONTINUE records after the
// drawing record or after its OBJ.
TEST(Drawing, UnchangedDrawingKeepsTheRecordsItCameIn) {
  const TSample s;
  const Bytes obj = ObjBody(8, 1);
  // The header of the solver's rule starts 3 bytes before the end of a record.
  const size_t ruleHeader = s.Second.size() - 24 - 8;
  const std::vector<TRecs> layouts = {
      {{xlr_MSODRAWING, s.First}, {xlr_OBJ, obj}, {xlr_MSODRAWING, s.Second}},
      {{xlr_MSODRAWING, Part(s.First, 0, 13)}, {xlr_MSODRAWING, Part(s.First, 13, s.First.size())}, {xlr_OBJ, obj},
       {xlr_MSODRAWING, Part(s.Second, 0, ruleHeader + 3)}, {xlr_CONTINUE, Part(s.Second, ruleHeader + 3, s.Second.size())}},
      {{xlr_MSODRAWING, s.First}, {xlr_OBJ, obj}, {xlr_CONTINUE, Part(s.Second, 0, ruleHeader + 3)},
       {xlr_CONTINUE, Part(s.Second, ruleHeader + 3, s.Second.size())}},
  };
  for (const TRecs& layout : layouts) {
    SCOPED_TRACE(layout.size());
    TDrawingGroup group;
    Load(group, GroupRecords());
    TDrawing d(&group);
    Load(d, layout);
    EXPECT_EQ(Save(d), Stream(layout));
    ASSERT_EQ(d.DrawingCount(), 1);
    EXPECT_EQ(d.GetAnchor(0).Row1, 2);
    EXPECT_EQ(d.GetAnchor(0).Col2, 4);
    ASSERT_NE(d.FindObjId(1), nullptr);
    EXPECT_EQ(d.FindObjId(2), nullptr);
  }
}

// A client record inside a drawing record, with more of the drawing after it
// and no OBJ or TXO of its own, stays inside: split there, the saved drawing
// would wait for a client record that never comes and not load again.
TEST(Drawing, AClientRecordInsideADrawingRecordStaysThere) {
  const Bytes boxed = Container(0xF004, {Shape(1025, 0xA00), ClientTextbox()});
  const Bytes other = Container(0xF004, {Shape(1026, 0xA00), Atom(0, 0xF122, Fill(40, 7))});
  const Bytes all = Container(0xF002, {Atom(0x10, 0xF008, Concat({Long(2), Long(1026)})),
                                       Container(0xF003, {Patriarch(1024), boxed, other})});
  const TRecs layout = {{xlr_MSODRAWING, all}};
  TDrawingGroup group;
  Load(group, GroupRecords());
  TDrawing d(&group);
  Load(d, layout);
  EXPECT_EQ(Save(d), Stream(layout));
}

// A copy has a drawing id and shape ids of its own, counts one more use of its
// picture, names the copied shapes in its rules, and is split the engine's way:
// 8224 bytes in a record, a new drawing record after each client record.
TEST(Drawing, CopyTakesNewIdsAndIsSplitAnew) {
  const TSample s(20000);
  const Bytes obj = ObjBody(8, 1);
  TRecs layout = {{xlr_MSODRAWING, s.First}, {xlr_OBJ, obj}};
  for (size_t at = 0; at < s.Second.size(); at += 5000)
    layout.push_back({at == 0 ? xlr_MSODRAWING : xlr_CONTINUE, Part(s.Second, at, std::min(at + 5000, s.Second.size()))});
  TDrawingGroup group;
  Load(group, GroupRecords());
  TDrawing d(&group);
  Load(d, layout);
  EXPECT_EQ(Save(d), Stream(layout));

  TDrawing copy(&group);
  copy.CopyFrom(d);
  const TEscherDwgCache& c = *copy.RecordCache();
  ASSERT_NE(c.Dg, nullptr);
  EXPECT_EQ(c.Dg->Instance(), 2);
  std::vector<uint32_t> ids;
  for (const TEscherSPRecord* sp : c.Shape) ids.push_back(sp->ShapeId());
  EXPECT_EQ(ids, (std::vector<uint32_t>{2048, 2049, 2050}));
  EXPECT_EQ(GetLongWord(c.Dg->Data.data(), 0), 3u);
  EXPECT_EQ(GetLongWord(c.Dg->Data.data(), 4), 2050u);
  const auto* rule = static_cast<const TEscherDataRecord*>((*c.Solver)[0]);
  EXPECT_EQ(GetLongWord(rule->Data.data(), 4), 2049u);
  EXPECT_EQ(GetLongWord(rule->Data.data(), 12), 2050u);
  const TEscherDggRecord& dgg = *group.RecordCache()->Dgg;
  EXPECT_EQ(dgg.MaxSpId(), 2051u);
  EXPECT_EQ(dgg.FIDclCount(), 3u);
  EXPECT_EQ(dgg.DwgSaved(), 2u);
  EXPECT_EQ(GetLongWord(group.Pictures()[0]->Data.data(), 24), 2u);  // references
  // The source is untouched.
  EXPECT_EQ(d.RecordCache()->Shape[0]->ShapeId(), 1024u);

  const std::vector<TRawRecord> saved = SplitRecords(Save(copy));
  std::vector<std::pair<uint16_t, size_t>> shape;
  for (const TRawRecord& r : saved) shape.push_back({r.Id, r.Body.size()});
  const size_t rest = s.Second.size() - 2 * 8224;
  EXPECT_EQ(shape, (std::vector<std::pair<uint16_t, size_t>>{
                       {xlr_MSODRAWING, s.First.size()}, {xlr_OBJ, obj.size()}, {xlr_MSODRAWING, 8224},
                       {xlr_CONTINUE, 8224}, {xlr_CONTINUE, rest}}));
}

// Damaged drawings are refused with the engine's message, never read past.
// The solver's rules name shapes by id: a deleted shape takes its rules with it
// (a connector rule only loses the end it was attached to), and shapes copied
// with rows take copies of their rules, naming the copies.
TEST(Drawing, ShapeRulesFollowDeletedAndCopiedShapes) {
  const Bytes picture = Container(0xF004, {Shape(1025, 0xA00), BlipOpt(1), Anchor(1, 2, 4, 9), ClientData()});
  const Bytes other = Container(0xF004, {Shape(1026, 0xA00), BlipOpt(1), Anchor(1, 30, 4, 31), ClientData()});
  auto rules = [](std::initializer_list<Bytes> r) { return Container(0xF005, r, static_cast<uint16_t>(r.size())); };
  auto connector = [](uint32_t Id, uint32_t A, uint32_t B, uint32_t C) {
    return Atom(0, 0xF012, Concat({Long(Id), Long(A), Long(B), Long(C), Long(0), Long(0)}));
  };
  auto arc = [](uint32_t Id, uint32_t Shape) { return Atom(0, 0xF014, Concat({Long(Id), Long(Shape)})); };
  auto load = [&](TDrawingGroup& g, TDrawing& d) {
    const Bytes all = Container(0xF002, {Atom(0x10, 0xF008, Concat({Long(3), Long(1026)})),
                                         Container(0xF003, {Patriarch(1024), picture, other}),
                                         rules({connector(1, 1026, 0, 1025), connector(2, 1025, 0, 1026), arc(3, 1025)})});
    Load(g, GroupRecords());
    // Each client data ends its drawing record; its OBJ follows.
    const size_t cut1 = 8 + 16 + 8 + Patriarch(1024).size() + picture.size(), cut2 = cut1 + other.size();
    Load(d, {{xlr_MSODRAWING, Part(all, 0, cut1)}, {xlr_OBJ, ObjBody(8, 1)}, {xlr_MSODRAWING, Part(all, cut1, cut2)},
             {xlr_OBJ, ObjBody(8, 2)}, {xlr_MSODRAWING, Part(all, cut2, all.size())}});
  };
  auto ruleData = [](TDrawing& d) {
    std::vector<std::vector<uint32_t>> r;
    const TEscherContainerRecord& solver = *d.RecordCache()->Solver;
    for (size_t i = 0; i < solver.Count(); ++i) {
      const auto* rule = static_cast<const TEscherDataRecord*>(solver[i]);
      std::vector<uint32_t> words;
      for (size_t p = 0; p + 4 <= rule->Data.size() && p < 16; p += 4) words.push_back(GetLongWord(rule->Data.data(), p));
      r.push_back(words);
    }
    return r;
  };
  {
    TDrawingGroup group;
    TDrawing d(&group);
    load(group, d);
    d.DeleteImage(0);  // shape 1025
    EXPECT_EQ(ruleData(d), (std::vector<std::vector<uint32_t>>{{2, 0, 0, 1026}}));
    Save(d);
  }
  {
    TDrawingGroup group;
    TDrawing d(&group);
    load(group, d);
    TSheetInfo si;
    si.InsSheet = si.FormulaSheet = 0;
    d.InsertAndCopyRowsAndCols(2, 9, 12, 1, 0, 0, 0, 0, si, nullptr);  // shape 1025 copied
    uint32_t copyId = 0;
    for (const TEscherSPRecord* sp : d.RecordCache()->Shape)
      if (sp->ShapeId() > 1026) copyId = sp->ShapeId();
    ASSERT_NE(copyId, 0u);
    EXPECT_EQ(ruleData(d), (std::vector<std::vector<uint32_t>>{
                               {1, 1026, 0, 1025}, {2, 1025, 0, 1026}, {3, 1025}, {4, 1026, 0, copyId}, {5, copyId}}));
    Save(d);
  }
}

TEST(Drawing, DamagedDrawingsAreRefused) {
  const TSample s;
  const Bytes obj = ObjBody(8, 1);
  Bytes deep = Atom(0, 0xF122, {});
  for (int i = 0; i < 100; ++i) deep = Container(0xF003, {deep});
  Bytes longChild = Container(0xF002, {Atom(0, 0xF122, Fill(8, 1))});
  SetLongWord(longChild.data(), 12, 40);  // the child claims more than its container holds
  Bytes huge = Container(0xF002, {Atom(0, 0xF122, Fill(8, 1))});
  SetLongWord(huge.data(), 4, 0xFFFFFFF0);
  SetLongWord(huge.data(), 12, 0xFFFFFFE0);
  const Bytes twoDg = Container(0xF002, {Atom(0x10, 0xF008, Bytes(8, 0)), Atom(0x10, 0xF008, Bytes(8, 0))});
  const Bytes align = Container(0xF002, {Container(0xF005, {Atom(0, 0xF013, Bytes(8, 0))})});
  const struct {
    const char* what;
    TRecs records;
    const char* message;
  } cases[] = {
      {"nested too deep", {{xlr_MSODRAWING, Container(0xF002, {deep})}}, "Error loading Escher record"},
      {"child past its container", {{xlr_MSODRAWING, longChild}}, "Error loading Escher record"},
      {"a size far beyond the file", {{xlr_MSODRAWING, huge}}, "Error reading Excel records. File invalid"},
      {"cut short", {{xlr_MSODRAWING, s.First}, {xlr_OBJ, obj}}, "Error reading Excel records. File invalid"},
      {"no OBJ after client data", {{xlr_MSODRAWING, s.First}, {xlr_NOTE, Bytes(12, 0)}},
       "The file has an usupported drawing record"},
      {"bytes after the drawing", {{xlr_MSODRAWING, Concat({Container(0xF002, {}), Bytes(5, 1)})}},
       "Error reading Excel records. File invalid"},
      {"two drawing records", {{xlr_MSODRAWING, twoDg}}, "Error loading Escher record. Duplicated Dg"},
      {"an align rule", {{xlr_MSODRAWING, align}}, "This file has a not implemented kind of record: Align Rule"},
      {"a first record too short", {{xlr_MSODRAWING, Bytes(4, 0)}}, "Error reading Excel records. File invalid"},
  };
  for (const auto& c : cases) {
    TDrawingGroup group;
    Load(group, GroupRecords());
    TDrawing d(&group);
    EXPECT_EQ(FailureOf([&] { Load(d, c.records); }), c.message) << c.what;
  }
}

}  // namespace
}  // namespace rowvault

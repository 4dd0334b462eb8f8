#include "sheet/UXlsNotes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "drawing/UXlsClientData.h"
#include "drawing/UXlsEscher.h"
#include "records/UExcelRecords.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsSheet.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::SplitRecords;
using sheettest::TRawRecord;

// A new workbook with an open file object around it.
struct TBook {
  TXLSAdapter Adapter;
  TXLSFile File{&Adapter, true};
  explicit TBook(int32_t Sheets = 1) {
    File.Connect();
    File.NewFile(Sheets);
  }
  explicit TBook(const std::filesystem::path& P) {
    File.Connect();
    File.OpenFile(Utf8ToUtf16(P.string()));
  }
  TWorkbook& Book() { return *File.GetTWorkbook(); }
  TWorkSheet& Sheet(int32_t i = 0) { return *Book().GetWorkSheets(i); }
  TEscherDggRecord* Dgg() { return Book().Globals().DrawingGroup().RecordCache()->Dgg; }
};

TImageProperties Box(int32_t Col1, int32_t Row1, int32_t Col2, int32_t Row2) {
  TImageProperties p;
  p.Col1 = Col1, p.Row1 = Row1, p.Col2 = Col2, p.Row2 = Row2;
  return p;
}

// The records a sheet writes; its size function must agree.
std::vector<TRawRecord> Saved(TWorkSheet& Sheet) {
  const uint64_t size = Sheet.TotalSize();
  const Bytes out = CaptureWrite([&](TOle2File& f) { Sheet.SaveToStream(f); });
  EXPECT_EQ(size, out.size());
  return SplitRecords(out);
}

std::vector<TRawRecord> OfId(const std::vector<TRawRecord>& Recs, uint16_t Id) {
  std::vector<TRawRecord> r;
  for (const TRawRecord& x : Recs)
    if (x.Id == Id) r.push_back(x);
  return r;
}

// "row:col author text" of every note of the sheet, in saved order.
std::vector<std::string> Notes(const TWorkSheet& Sheet) {
  std::vector<std::string> r;
  for (size_t row = 0; row < Sheet.FNotes.Count(); ++row)
    for (int32_t i = 0; i < Sheet.FNotes.CountInRow(static_cast<int32_t>(row)); ++i) {
      const TNoteRecord& n = *Sheet.FNotes.NoteAt(static_cast<int32_t>(row), i);
      r.push_back(std::to_string(n.GetRow()) + ":" + std::to_string(n.GetColumn()) + " " + Utf16ToUtf8(n.GetAuthor()) +
                  " " + Utf16ToUtf8(n.GetText()));
    }
  return r;
}

TEST(Notes, NewCommentIsANoteTiedToANewCommentShape) {
  TBook b;
  TWorkSheet& s = b.Sheet();
  TNoteRecord& n = s.AddNewComment(2, 1, u"Hello", Box(2, 1, 4, 5));
  EXPECT_EQ(n.DataSize(), 12);
  // The first shape of a new workbook: drawing 1, patriarch 1024, comment 1025.
  ASSERT_NE(b.Dgg(), nullptr);
  EXPECT_EQ(b.Dgg()->MaxSpId(), 1026u);
  EXPECT_EQ(s.FDrawing.RecordCache()->Dg->Data, (Bytes{2, 0, 0, 0, 0x01, 0x04, 0, 0}));

  const std::vector<TRawRecord> recs = Saved(s);
  const std::vector<TRawRecord> objs = OfId(recs, xlr_OBJ), notes = OfId(recs, xlr_NOTE);
  ASSERT_EQ(objs.size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(objs[0].Body.size(), 52u);
  EXPECT_EQ(GetWord(objs[0].Body.data(), 4), 0x19);  // a comment object
  EXPECT_EQ(GetWord(objs[0].Body.data(), 6), 1);
  EXPECT_EQ(notes[0].Body, (Bytes{2, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  // Its text: a TXO, the characters (8-bit) and the two runs.
  size_t txo = 0;
  while (txo < recs.size() && recs[txo].Id != xlr_TXO) ++txo;
  ASSERT_LT(txo + 2, recs.size());
  EXPECT_EQ(GetWord(recs[txo].Body.data(), 10), 5);
  EXPECT_EQ(GetWord(recs[txo].Body.data(), 12), 16);
  EXPECT_EQ(recs[txo + 1], (TRawRecord{xlr_CONTINUE, Bytes{0, 'H', 'e', 'l', 'l', 'o'}}));
  EXPECT_EQ(recs[txo + 2], (TRawRecord{xlr_CONTINUE, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}}));
  // The anchor neither moves nor sizes with the cells.
  const TEscherClientAnchorRecord* anchor = s.FDrawing.RecordCache()->Anchor.back();
  EXPECT_EQ(anchor->Anchor().Flag, 3);
  EXPECT_EQ(anchor->Anchor().Row2, 5);

  // A second note takes the next object id; texts read back whatever their width.
  TNoteRecord& m = s.AddNewComment(0, 0, u"\u0416 and \u00e9", Box(1, 0, 3, 4));
  EXPECT_EQ(m.GetObjId(), 2);
  EXPECT_EQ(m.GetText(), u"\u0416 and \u00e9");
  m.SetAuthor(u"Zo\u00eb");
  EXPECT_EQ(m.GetAuthor(), u"Zo\u00eb");
  EXPECT_EQ(Notes(s), (std::vector<std::string>{"0:0 Zo\xc3\xab \xd0\x96 and \xc3\xa9", "2:1  Hello"}));
  Saved(s);
}

TEST(Notes, TextsAndAuthorsAtTheirLimits) {
  TBook b;
  TWorkSheet& s = b.Sheet();
  TNoteRecord& n = s.AddNewComment(0, 0, u"x", Box(1, 0, 3, 4));
  // Longer than one record holds: the text goes on in further CONTINUE records.
  for (const std::u16string& text :
       {std::u16string(20000, u'a'), std::u16string(9000, u'\u0416'), std::u16string(32767, u'z')}) {
    n.SetText(text);
    EXPECT_EQ(n.GetText(), text);
    for (const TRawRecord& r : Saved(s)) EXPECT_LE(r.Body.size(), 8224u);
  }
  EXPECT_EQ(FailureOf([&] { n.SetText(std::u16string(32768, u'a')); }),
            "The index \"32768\" of the property \"Comment\" is not in the range 0-32767");
  EXPECT_EQ(FailureOf([&] { n.SetAuthor(std::u16string(256, u'a')); }),
            "The index \"256\" of the property \"Author\" is not in the range 0-255");
  // An empty text leaves the text box with no characters and no runs.
  n.SetText(u"");
  const std::vector<TRawRecord> recs = Saved(s);
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].Id == xlr_TXO) {
      EXPECT_EQ(GetWord(recs[i].Body.data(), 10), 0);
      EXPECT_EQ(GetWord(recs[i].Body.data(), 12), 0);
      ASSERT_LT(i + 1, recs.size());
      EXPECT_NE(recs[i + 1].Id, xlr_CONTINUE);
    }
  EXPECT_EQ(FailureOf([&] { s.AddNewComment(65536, 0, u"x", Box(0, 0, 1, 1)); }),
            "The index \"65536\" of the property \"Row\" is not in the range 0-65535");
  EXPECT_EQ(FailureOf([&] { s.AddNewComment(0, 256, u"x", Box(0, 0, 1, 1)); }),
            "The index \"256\" of the property \"Column\" is not in the range 0-255");
}

TEST(Notes, NotesMoveWithRowsAndColumnsAndTheirShapesGoWithThem) {
  TBook b;
  TWorkSheet& s = b.Sheet();
  s.AddNewComment(1, 1, u"B2", Box(2, 0, 4, 4));
  s.AddNewComment(4, 3, u"D5", Box(4, 3, 6, 7));
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  auto objCount = [&] { return OfId(Saved(s), xlr_OBJ).size(); };

  s.InsertRowsAndCols(0, 2, 0, 1, info);
  EXPECT_EQ(Notes(s), (std::vector<std::string>{"3:2  B2", "6:4  D5"}));
  // Copying rows 3..6 before row 10 copies both notes with shapes of their own.
  s.InsertAndCopyRowsAndCols(3, 6, 10, 1, 0, -1, 0, 0, info, true);
  EXPECT_EQ(Notes(s), (std::vector<std::string>{"3:2  B2", "6:4  D5", "10:2  B2", "13:4  D5"}));
  EXPECT_EQ(s.FDrawing.RecordCache()->Obj.size(), 4u);
  EXPECT_EQ(s.FDrawing.RecordCache()->Patriarch->Count(), 5u);
  EXPECT_EQ(objCount(), 4u);
  const TNoteRecord& copy = *s.FNotes.FindNote(10, 2);
  EXPECT_EQ(copy.GetObjId(), 3);
  EXPECT_NE(copy.Dwg, s.FNotes.FindNote(3, 2)->Dwg);
  // The copy's box moved with it.
  EXPECT_EQ(dynamic_cast<TEscherSpContainerRecord*>(copy.Dwg->FParent)->ClientAnchor->Anchor().Row1, 7);
  s.FNotes.FindNote(10, 2)->SetText(u"changed");
  EXPECT_EQ(s.GetCellComment(3, 2), u"B2");
  // Columns too.
  s.InsertAndCopyRowsAndCols(0, -1, 0, 0, 4, 4, 7, 1, info, false);
  EXPECT_EQ(s.GetCellComment(6, 7), u"D5");
  EXPECT_EQ(objCount(), 6u);

  // Deleting a note's row or column removes it and its shape.
  const uint32_t shapesBefore = b.Dgg()->ShapesSaved();
  s.DeleteRowsAndCols(10, 1, 0, 0, info);
  EXPECT_EQ(objCount(), 5u);
  EXPECT_EQ(b.Dgg()->ShapesSaved(), shapesBefore - 1);
  EXPECT_EQ(s.GetCellComment(9, 2), u"");
  s.DeleteRowsAndCols(0, 0, 7, 1, info);
  EXPECT_EQ(objCount(), 3u);
  EXPECT_EQ(Notes(s), (std::vector<std::string>{"3:2  B2", "6:4  D5", "12:4  D5"}));
  // Inserting past the last row is refused before anything moves.
  EXPECT_EQ(FailureOf([&] { s.CheckInsertRowsAndCols(0, 65530, 0, 0); }),
            "Too many entries for this kind of record (65542 out of a maximum of 65535)");
}

TEST(Notes, CopiedSheetHasNotesOfItsOwn) {
  TBook b(1);
  b.Sheet().AddNewComment(0, 0, u"one", Box(1, 0, 3, 4));
  b.Sheet().AddNewComment(5, 2, u"two", Box(3, 5, 5, 9));
  const uint32_t maxId = b.Dgg()->MaxSpId();
  b.Book().InsertSheets(0, 1, 1);
  TWorkSheet& copy = b.Sheet(1);
  EXPECT_EQ(Notes(copy), Notes(b.Sheet(0)));
  EXPECT_GT(b.Dgg()->MaxSpId(), maxId);  // the copy's shapes took new ids
  copy.SetCellComment(0, 0, u"changed", Box(0, 0, 0, 0));
  EXPECT_EQ(b.Sheet(0).GetCellComment(0, 0), u"one");
  EXPECT_EQ(copy.GetCellComment(0, 0), u"changed");
  // Deleting the copy's note leaves the source's shape alone.
  copy.SetCellComment(5, 2, u"", Box(0, 0, 0, 0));
  EXPECT_EQ(OfId(Saved(copy), xlr_OBJ).size(), 1u);
  EXPECT_EQ(OfId(Saved(b.Sheet(0)), xlr_OBJ).size(), 2u);
}

// Damaged notes: a body too short is kept as it is; an author or object id
// that lies reads as nothing; none is read past its record.
TEST(Notes, DamagedNotesAreKeptNotRead) {
  struct TCase {
    Bytes Body;
    std::u16string Author;
  };
  const TCase cases[] = {
      {Bytes{1, 0, 2, 0, 0, 0}, u""},                                 // too short: kept as bytes
      {Bytes{1, 0, 2, 0, 0, 0, 9, 0}, u""},                           // no author, no shape of id 9
      {Bytes{1, 0, 2, 0, 0, 0, 9, 0, 200, 0, 0, 'a', 'b'}, u"ab"},    // an author count that lies
      {Bytes{1, 0, 2, 0, 0, 0, 9, 0, 3, 0, 1, 'a', 0, 'b'}, u"a"},    // 16-bit, cut short
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body.size());
    TBook b;
    TWorkSheet& s = b.Sheet();
    // The sheet as written, with the note before its EOF.
    std::vector<TRawRecord> recs = Saved(s);
    recs.insert(recs.end() - 1, TRawRecord{xlr_NOTE, c.Body});
    Bytes stream;
    for (const TRawRecord& r : recs) stream = Concat({stream, Rec(r.Id, r.Body)});
    auto reader = ReaderOf(stream);
    TRecordHeader h = reader->FirstHeader();
    std::unique_ptr<TBaseRecord> first = LoadRecords(reader->File, h);
    std::unique_ptr<TBOFRecord> bof(static_cast<TBOFRecord*>(first.release()));
    s.LoadFromStream(reader->File, h, std::move(bof), nullptr);
    if (c.Body.size() >= TNoteRecord::MinDataSize) {
      const TNoteRecord* n = s.FNotes.FindNote(1, 2);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->GetAuthor(), c.Author);
      EXPECT_EQ(n->GetText(), u"");
      EXPECT_EQ(n->Dwg, nullptr);
    }
    // Written back as read.
    EXPECT_EQ(OfId(Saved(s), xlr_NOTE), (std::vector<TRawRecord>{{xlr_NOTE, c.Body}}));
  }
}

// Two notes that name one shape: the first has it; deleting either leaves no
// note bound to a shape that is gone. A note never takes a shape that is no comment.
TEST(Notes, AShapeBelongsToOneNoteAtMost) {
  TBook b;
  TWorkSheet& s = b.Sheet();
  TNoteRecord& first = s.AddNewComment(0, 0, u"one", Box(1, 0, 3, 4));
  TNoteRecord& second = s.AddNewComment(1, 0, u"two", Box(1, 1, 3, 5));
  second.SetObjId(first.GetObjId());
  s.FNotes.FixDwgIds(s.FDrawing);
  EXPECT_EQ(second.Dwg, nullptr);
  EXPECT_EQ(s.GetCellComment(0, 0), u"one");
  s.SetCellComment(0, 0, u"", Box(0, 0, 0, 0));
  EXPECT_EQ(s.GetCellComment(1, 0), u"");
  EXPECT_EQ(OfId(Saved(s), xlr_OBJ).size(), 1u);  // the second note's own shape, now unnamed
  // A picture's object id.
  s.FDrawing.AddImage({}, xli_Bmp, Box(5, 5, 6, 6), at_MoveAndResize);
  second.SetObjId(s.FDrawing.RecordCache()->Obj.back()->ClientData->GetId());
  s.FNotes.FixDwgIds(s.FDrawing);
  EXPECT_EQ(second.Dwg, nullptr);
  s.SetCellComment(1, 0, u"", Box(0, 0, 0, 0));
  EXPECT_EQ(s.FDrawing.DrawingCount(), 1);
}

// Real files: every note is bound to its shape, the copy writes the drawing
// and notes as read, and sizes agree with what is written.
TEST(Notes, CorpusNotesReadAndCopyAsTheyAre) {
  struct TCase {
    const char* Name;
    int32_t Sheet, Row, Col;
    std::u16string Text;
  };
  const TCase cases[] = {
      {"poi-SimpleWithComments.xls", 0, 0, 1, u"Yegor Kozlov:\nfirst cell"},
      {"poi-comments.xls", 0, 2, 0, u""},
      {"poi-DrawingAndComments.xls", 0, 0, 0, u""},
      {"poi-37684-1.xls", 0, 0, 0, u""},
      {"poi-53446.xls", 0, 0, 0, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path path = std::filesystem::path(ROWVAULT_CORPUS_DIR) / c.Name;
    TBook b(path);
    int32_t notes = 0, bound = 0;
    for (int32_t i = 0; i < b.Book().SheetCount(); ++i) {
      TWorkSheet* s = b.Book().GetWorkSheets(i);
      if (s == nullptr) continue;
      for (size_t r = 0; r < s->FNotes.Count(); ++r)
        for (int32_t k = 0; k < s->FNotes.CountInRow(static_cast<int32_t>(r)); ++k) {
          ++notes;
          if (s->FNotes.NoteAt(static_cast<int32_t>(r), k)->Dwg != nullptr) ++bound;
        }
      Saved(*s);
    }
    EXPECT_GT(notes, 0);
    EXPECT_EQ(bound, notes);
    if (!c.Text.empty()) {
      EXPECT_EQ(b.Sheet(c.Sheet).GetCellComment(c.Row, c.Col), c.Text);
    }
  }
}

// The contract's comment operations through the facade, rows and columns from 1.
TEST(Notes, FacadeCommentOperations) {
  TXLSAdapter adapter;
  TQuireImport q(&adapter);
  q.NewFile(2);
  q.SetCellComment(3, 2, u"first");       // default box
  q.SetCellComment(3, 5, u"second", Box(6, 2, 8, 6));
  q.SetCellComment(7, 1, u"");            // nothing on a cell without a note
  EXPECT_EQ(q.GetCommentsCount(3), 2);
  EXPECT_EQ(q.GetCommentsCount(4), 0);
  EXPECT_EQ(q.GetCommentsCount(7), 0);
  EXPECT_EQ(q.GetCommentText(3, 0), u"first");
  EXPECT_EQ(q.GetCommentColumn(3, 1), 5);
  EXPECT_EQ(q.GetCommentColumn(3, 2), 1);  // no note there
  EXPECT_EQ(q.GetCommentText(3, 2), u"");
  EXPECT_EQ(q.GetCommentText(0, 0), u"");
  EXPECT_EQ(VariantToString(q.GetComments(3, 1)), u"second");
  q.SetComments(3, 1, TVariant(std::u16string(u"2nd")));
  EXPECT_EQ(q.GetCellComment(3, 5), u"2nd");
  q.AssignComment(3, 0, u"");  // deletes
  EXPECT_EQ(q.GetCommentsCount(3), 1);
  EXPECT_EQ(q.GetCellComment(3, 2), u"");
  q.SetCellComment(3, 5, u"");
  EXPECT_EQ(q.GetCommentsCount(3), 0);
  q.ParseComments();
  EXPECT_EQ(FailureOf([&] { q.SetCellComment(65537, 1, u"x"); }),
            "The index \"65536\" of the property \"Row\" is not in the range 0-65535");
  // The default box: beside the cell, 130 by 75 pixels of default columns and rows.
  TXLSFile& f = static_cast<TXLSFile&>(*q.GetWorkbook());
  const TImageProperties box = f.DefaultCommentBox(3, 2);
  EXPECT_EQ(box.Col1, 3);
  EXPECT_EQ(box.Row1, 2);
  EXPECT_EQ(box.Col2, 5);
  EXPECT_GE(box.Row2, 6);
  q.CloseFile();
  EXPECT_EQ(FailureOf([&] { q.GetCommentsCount(1); }), "There is no open file");
}

}  // namespace
}  // namespace rowvault

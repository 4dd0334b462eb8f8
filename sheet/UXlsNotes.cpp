/*
 * Ties the comment records of cells to the shapes that show them in the sheet's drawing. Position,
 * object id and author live in the record's own bytes; the text is read and written through the
 * shape's text box. Loaded records know only an object id, so FixDwgIds must run before their text
 * can be reached. Adding creates the shape first and takes over its id, while deleting removes
 * shapes before records, because the records hold the only pointers used to find them. Copied
 * lists share the source's shapes until FixDwgIds binds them again.
 */
#include "sheet/UXlsNotes.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "drawing/UXlsClientData.h"
#include "drawing/UXlsEscher.h"
#include "styles/UXlsStrings.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

// --- TNoteRecord ------------------------------------------------------------------

TNoteRecord::TNoteRecord(uint16_t aId, TRecordData aData) : TBaseRowColRecord(aId, std::move(aData)) {
  // GetObjId and SetObjId touch bytes 6 and 7 without a check of their own, so a shorter body has
  // to be stopped here.
  RequireDataSize(MinDataSize);
}

// Offsets in the body: row 0, column 2, options 4, object id 6, author length 8, string flags 10,
// closing byte 11. The caller checks the ranges first, as AddNewComment does, because the casts
// keep just the low 16 bits.
std::unique_ptr<TNoteRecord> TNoteRecord::CreateNew(int32_t aRow, int32_t aCol) {
  // Row, column, options 0, object id 0, an empty author and the byte after it.
  TRecordData body(12);
  SetWord(body.data(), 0, static_cast<uint16_t>(aRow));
  SetWord(body.data(), 2, static_cast<uint16_t>(aCol));
  return std::make_unique<TNoteRecord>(xlr_NOTE, std::move(body));
}

std::unique_ptr<TBaseRecord> TNoteRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TNoteRecord>(aId, std::move(aData));
}

std::unique_ptr<TBaseRecord> TNoteRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TBaseRecord::DoCopyTo();
  auto* n = static_cast<TNoteRecord*>(r.get());
  // Both notes name one shape after this. ArrangeCopyRowsAndCols replaces it with a copy, and
  // FixDwgIds binds anew by object id.
  n->Dwg = Dwg;
  n->Drawing = Drawing;
  return r;
}

void TNoteRecord::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  if (Dwg != nullptr && Drawing != nullptr) {
    Dwg = Drawing->CopyShape(Dwg, RowOffset, ColOffset);
    // The record must carry the id of the copied shape, not the source's, since FixDwgIds matches
    // notes and shapes by that id.
    if (Dwg != nullptr && Dwg->ClientData != nullptr) SetObjId(Dwg->ClientData->GetId());
  }
  TBaseRowColRecord::ArrangeCopyRowsAndCols(RowOffset, ColOffset);
}

std::u16string TNoteRecord::GetAuthor() const {
  std::u16string r;
  const size_t n = DataSize();
  // An author takes at least the length word at 8 and the flag byte at 10, which is 11 bytes with
  // the fixed part.
  if (n < MinDataSize + 3) return r;
  const uint8_t* d = Data.data();
  const size_t count = GetWord(d, 8);
  const bool wide = (d[10] & 1) != 0;
  // The stored length is cut to what the body holds. With a length of 10 in a 14-byte body,
  // one-byte characters leave room for 3 and two-byte ones for 1, so no read passes the end.
  const size_t avail = (n - 11) / (wide ? 2 : 1);
  const size_t chars = std::min(count, avail);
  r.reserve(chars);
  for (size_t i = 0; i < chars; ++i) r += wide ? static_cast<char16_t>(GetWord(d, 11 + 2 * i)) : char16_t{d[11 + i]};
  return r;
}

void TNoteRecord::SetAuthor(std::u16string_view Value) {
  constexpr size_t MaxAuthor = 255;
  // Checked before anything is built, so a refused author leaves the record as it was.
  if (Value.size() > MaxAuthor)
    RaiseMsg(msg::ErrXlsIndexOutBounds,
             {static_cast<int64_t>(Value.size()), std::u16string(u"Author"), int64_t{0}, int64_t{MaxAuthor}});
  const TExcelString author(2, false, Value);
  // The author, then the byte Excel writes after it.
  TRecordData body(MinDataSize + static_cast<size_t>(author.TotalSize()) + 1);
  // The first 8 bytes stay as they are, so the cell, the options and the object id survive a
  // change of author.
  std::copy(Data.data(), Data.data() + MinDataSize, body.data());
  author.CopyToPtr(body.data(), MinDataSize);
  // Any continuation hangs on the old data and has to be handed over before the assignment below
  // replaces that data.
  body.SetContinue(Data.TakeContinue());
  Data = std::move(body);
}

std::u16string TNoteRecord::GetText() const {
  const TTXO* box = TDrawing::TextBoxOf(Dwg);
  return box != nullptr ? box->GetValue() : std::u16string();
}

void TNoteRecord::SetText(std::u16string_view Value) {
  if (TTXO* box = TDrawing::TextBoxOf(Dwg)) box->SetValue(Value);
}

namespace {

// A comment object: only such a shape belongs to a note.
bool IsCommentShape(const TEscherClientDataRecord* aData) {
  // The cast yields null for client data of another kind, so shapes that are not objects fail the
  // test instead of being misread.
  auto* obj = aData != nullptr ? dynamic_cast<const TObjClientData*>(aData->ClientData.get()) : nullptr;
  return obj != nullptr && obj->ObjType() == 0x19;
}

}  // namespace

// --- TNoteList --------------------------------------------------------------------

TNoteRecord* TNoteList::FindNote(int32_t aRow, int32_t aCol) const {
  TNoteRecordList* row = Row(aRow);
  if (row == nullptr) return nullptr;
  int32_t index;
  // Find reports the position through index, which is meaningful as a note's place only when it
  // returns true.
  return row->Find(aCol, index) ? (*row)[static_cast<size_t>(index)] : nullptr;
}

TNoteRecord* TNoteList::NoteAt(int32_t aRow, int32_t aPos) const {
  TNoteRecordList* row = Row(aRow);
  if (row == nullptr || aPos < 0 || static_cast<size_t>(aPos) >= row->Count()) return nullptr;
  // Position means column order, so a row left unsorted is sorted on first use. The list changes
  // although the method is const.
  if (!row->Sorted) row->Sort();
  return (*row)[static_cast<size_t>(aPos)];
}

int32_t TNoteList::CountInRow(int32_t aRow) const {
  TNoteRecordList* row = Row(aRow);
  if (row == nullptr) return 0;
  if (!row->Sorted) row->Sort();
  return static_cast<int32_t>(row->Count());
}

TNoteRecord& TNoteList::AddNewComment(int32_t aRow, int32_t aCol, const TImageProperties& Properties,
                                      TDrawing& aDrawing, std::u16string_view Text) {
  if (aRow < 0 || aRow > Max_Rows)
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{aRow}, std::u16string(u"Row"), int64_t{0}, int64_t{Max_Rows}});
  if (aCol < 0 || aCol > Max_Columns)
    RaiseMsg(msg::ErrXlsIndexOutBounds,
             {int64_t{aCol}, std::u16string(u"Column"), int64_t{0}, int64_t{Max_Columns}});
  // Keeps at most one note per cell: an existing one goes, together with its shape, before the new
  // one is made.
  DeleteNote(aRow, aCol);
  std::unique_ptr<TNoteRecord> note = TNoteRecord::CreateNew(aRow, aCol);
  TEscherClientDataRecord* dwg = aDrawing.AddNewComment(Properties);
  note->Drawing = &aDrawing;
  note->Dwg = dwg;
  note->SetObjId(dwg->ClientData->GetId());
  try {
    note->SetText(Text);
    TNoteRecordList& row = static_cast<TNoteRecordList&>(EnsureRow(aRow));
    int32_t index;
    // The cell is empty by now, so the result is ignored; index is the place that keeps the row in
    // column order.
    row.Find(aCol, index);
    // Taken before the move, which leaves note null. The record itself stays at the same address
    // once the list owns it.
    TNoteRecord& result = *note;
    row.Insert(static_cast<size_t>(index), std::move(note));
    return result;
  } catch (...) {
    // The note is freed by its pointer on the way out, but the shape belongs to the drawing and
    // would stay behind without a record.
    aDrawing.RemoveCommentShapes({dwg});
    throw;
  }
}

bool TNoteList::DeleteNote(int32_t aRow, int32_t aCol) {
  TNoteRecordList* row = Row(aRow);
  int32_t index;
  if (row == nullptr || !row->Find(aCol, index)) return false;
  TNoteRecord* n = (*row)[static_cast<size_t>(index)];
  // The shape goes first, because Delete frees the record that n points to.
  if (n->Dwg != nullptr && n->Drawing != nullptr) n->Drawing->RemoveCommentShapes({n->Dwg});
  row->Delete(static_cast<size_t>(index));
  return true;
}

void TNoteList::FixDwgIds(TDrawing& aDrawing) {
  // The comment shapes by object id, each for one note at most: a second note
  // naming the same shape stays without one, so that deleting either never
  // leaves the other bound to a shape that is gone.
  std::unordered_map<uint16_t, TEscherClientDataRecord*> shapes;
  // Without a cache the map stays empty, and the loop below leaves every note unbound. When
  // several shapes share an id, try_emplace keeps the first.
  if (const TEscherDwgCache* cache = aDrawing.RecordCache())
    for (TEscherClientDataRecord* d : cache->Obj)
      if (IsCommentShape(d)) shapes.try_emplace(d->ClientData->GetId(), d);
  for (const auto& row : FList) {
    if (!row) continue;
    for (size_t i = 0; i < row->Count(); ++i) {
      auto* n = static_cast<TNoteRecord*>((*row)[i]);
      if (n == nullptr) continue;
      n->Drawing = &aDrawing;
      // Old bindings are dropped first, so a note whose id matches nothing does not keep a shape
      // from an earlier binding or from the list it was copied from.
      n->Dwg = nullptr;
      auto it = shapes.find(n->GetObjId());
      if (it == shapes.end() || it->second == nullptr) continue;
      n->Dwg = it->second;
      // Marks the shape as taken. If two notes both carry id 5, the first one met gets the shape
      // and the second finds null here and stays unbound.
      it->second = nullptr;
    }
  }
}

void TNoteList::CopyFrom(const TNoteList& aList) {
  // Clear would otherwise empty the very list about to be read.
  if (&aList == this) return;
  Clear();
  for (size_t r = 0; r < aList.Count(); ++r) {
    const TNoteRecordList* src = aList.Row(static_cast<int32_t>(r));
    if (src == nullptr) continue;
    TBaseRowColRecordList& dest = EnsureRow(static_cast<int32_t>(r));
    for (size_t i = 0; i < src->Count(); ++i)
      if (const TNoteRecord* n = (*src)[i]) dest.Add(CopyRecord(n));
    // The records were added in the source's order, so its flag holds for the copy as well.
    dest.Sorted = src->Sorted;
  }
}

// The records keep their pointers to the removed shapes, so the caller has to delete those records
// straight afterwards.
void TNoteList::RemoveShapesOf(int32_t FirstRow, int32_t LastRow, int32_t aCol, int32_t aCount) {
  std::vector<TEscherClientDataRecord*> shapes;
  TDrawing* drawing = nullptr;
  // Callers may pass a last row far beyond the stored ones, as DeleteCols does with Max_Rows; the
  // loop ends at the last slot in use.
  const int32_t last = std::min<int32_t>(LastRow, static_cast<int32_t>(Count()) - 1);
  for (int32_t r = std::max(FirstRow, 0); r <= last; ++r) {
    const TNoteRecordList* row = Row(r);
    if (row == nullptr) continue;
    for (size_t i = 0; i < row->Count(); ++i) {
      const TNoteRecord* n = (*row)[i];
      if (n == nullptr || n->Dwg == nullptr || n->Drawing == nullptr) continue;
      // The end is exclusive: with aCol 3 and aCount 2, columns 3 and 4 match. A count of 0 takes
      // whole rows.
      if (aCount > 0 && (n->GetColumn() < aCol || n->GetColumn() >= aCol + aCount)) continue;
      // One drawing serves the whole list, as FixDwgIds sets it, so a single call can remove all
      // the collected shapes.
      drawing = n->Drawing;
      shapes.push_back(n->Dwg);
    }
  }
  if (drawing != nullptr) drawing->RemoveCommentShapes(shapes);
}

void TNoteList::DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (aRow < 0 || aCount <= 0) return;
  // Has to come before the base call, which deletes the records that lead to the shapes.
  RemoveShapesOf(aRow, aRow + aCount - 1, 0, 0);
  TBaseRowColList::DeleteRows(aRow, aCount, SheetInfo);
}

void TNoteList::DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (aCol < 0 || aCount <= 0) return;
  RemoveShapesOf(0, Max_Rows, aCol, aCount);
  TBaseRowColList::DeleteCols(aCol, aCount, SheetInfo);
}

void TNoteList::CheckInsert(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const {
  if (aRowCount > 0) {
    const int32_t last = LastRecordRow();
    // Only a last note at or after the insertion point moves. If it sits in row Max_Rows - 2,
    // inserting 2 rows fits and 3 raises. The sum is taken in 64 bits so that it cannot overflow.
    if (last >= aRowPos && int64_t{last} + aRowCount > Max_Rows)
      RaiseMsg(msg::ErrTooManyEntries, {int64_t{last} + aRowCount, int64_t{Max_Rows}});
  }
  if (aColCount > 0) {
    const int32_t last = LastRecordCol(aColPos);
    if (last >= 0 && int64_t{last} + aColCount > Max_Columns)
      RaiseMsg(msg::ErrTooManyEntries, {int64_t{last} + aColCount, int64_t{Max_Columns}});
  }
}

void TNoteList::SaveToStream(TOle2File& DataStream) const {
  for (const auto& row : FList)
    if (row)
      for (size_t i = 0; i < row->Count(); ++i)
        if (TBaseRecord* n = (*row)[i]) n->SaveToStream(DataStream);
}

// Visits the same records as SaveToStream, so the sum matches what that method writes.
int64_t TNoteList::TotalSize() const {
  int64_t r = 0;
  for (const auto& row : FList)
    if (row)
      for (size_t i = 0; i < row->Count(); ++i)
        if (TBaseRecord* n = (*row)[i]) r += n->TotalSize();
  return r;
}

}  // namespace rowvault

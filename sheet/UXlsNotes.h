// Cell comments: the NOTE record of a cell, tied to the comment shape of the
// sheet's drawing whose text box holds the text; held per row, each row's notes
// by column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"
#include "sheet/UXlsRowColEntries.h"

namespace rowvault {

class TDrawing;
class TEscherClientDataRecord;
struct TImageProperties;

class TNoteRecord : public TBaseRowColRecord {
public:
  // Row, column, options and object id: shorter bodies are refused.
  static constexpr size_t MinDataSize = 8;
  TNoteRecord(uint16_t aId, TRecordData aData);
  // A note of the cell with no author and no shape yet.
  static std::unique_ptr<TNoteRecord> CreateNew(int32_t aRow, int32_t aCol);

  // The comment shape's client data and its drawing: not owned (the drawing owns
  // them); null while the note is bound to no shape.
  TEscherClientDataRecord* Dwg = nullptr;
  TDrawing* Drawing = nullptr;

  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
  // A copied note gets a copy of its shape, moved by the same offsets.
  void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) override;

  uint16_t GetObjId() const { return GetWord(Data.data(), 6); }
  void SetObjId(uint16_t v) { SetWord(Data.data(), 6, v); }
  // Empty when the record holds no readable author.
  std::u16string GetAuthor() const;
  // Refuses more than 255 characters with the index message naming "Author".
  void SetAuthor(std::u16string_view Value);
  // Through the shape's text box: empty (and ignored when set) without one.
  std::u16string GetText() const;
  void SetText(std::u16string_view Value);
};

// The notes of one row.
class TNoteRecordList : public TBaseRowColRecordList {
public:
  TNoteRecord* operator[](size_t i) const { return static_cast<TNoteRecord*>(FList.at(i).get()); }
};

// The notes of a sheet, slot r for row r.
class TNoteList : public TBaseRowColList {
public:
  TNoteRecordList* Row(int32_t aRow) const { return static_cast<TNoteRecordList*>(RowList(aRow)); }
  // The note of the cell, or null.
  TNoteRecord* FindNote(int32_t aRow, int32_t aCol) const;
  // The aPos-th note of the row in column order, or null.
  TNoteRecord* NoteAt(int32_t aRow, int32_t aPos) const;
  int32_t CountInRow(int32_t aRow) const;

  // A new note at the cell with a new comment shape of aDrawing placed by
  // Properties, holding Text. Refuses a row or column outside the sheet.
  TNoteRecord& AddNewComment(int32_t aRow, int32_t aCol, const TImageProperties& Properties, TDrawing& aDrawing,
                             std::u16string_view Text);
  // Removes the note of the cell and its shape; false when the cell has none.
  bool DeleteNote(int32_t aRow, int32_t aCol);
  // Binds every note to the comment shape of its object id in aDrawing (none
  // when absent, or when an earlier note has it).
  void FixDwgIds(TDrawing& aDrawing);
  // Replaces the contents with copies of aList's notes, sharing its shapes until
  // they are bound again.
  void CopyFrom(const TNoteList& aList);

  // Rows and columns deleted: their notes go with their shapes.
  void DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo);
  // Raises "Too many entries..." when inserting would push a note off the sheet.
  void CheckInsert(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const;

  void SaveToStream(TOle2File& DataStream) const;
  int64_t TotalSize() const;

protected:
  std::unique_ptr<TBaseRowColRecordList> ListClass() const override { return std::make_unique<TNoteRecordList>(); }

private:
  // Removes the shapes of the notes in rows First..Last (columns aCol..aCol+aCount-1
  // when aCount > 0).
  void RemoveShapesOf(int32_t FirstRow, int32_t LastRow, int32_t aCol, int32_t aCount);
};

}  // namespace rowvault

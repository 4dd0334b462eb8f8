// Hyperlinks of a worksheet: HLINK records, each with its optional screen tip
// (a SCREENTIP record written right after it), the link kinds the engine reads
// and builds, and the sheet's list of links, which moves and copies them with
// rows and columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/UXlsBaseRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {

// SCREENTIP (0x0800): the record id again, the link's cells, the tip text and a NUL.
class TScreenTipRecord : public TRecordOf<TScreenTipRecord> {
public:
  // Refuses a body shorter than the id and the cells.
  TScreenTipRecord(uint16_t aId, TRecordData aData);
  static std::unique_ptr<TScreenTipRecord> CreateNew(std::u16string_view aDescription);
  // Up to the first NUL.
  std::u16string GetText() const;
  // A text that would not fit one record raises "Invalid String record".
  void SetText(std::u16string_view Value);
  void SetCells(const uint8_t* aCells8) { std::memcpy(Data.data() + 2, aCells8, 8); }
};

class THLinkRecord : public TRecordOf<THLinkRecord> {
public:
  // The cells, the class id, the stream version and the option flags.
  static constexpr uint16_t HeadSize = 32;

  // Refuses a body shorter than the cells.
  THLinkRecord(uint16_t aId, TRecordData aData);
  // A link over CellRange with these properties.
  static std::unique_ptr<THLinkRecord> CreateNew(const TXlsCellRange& CellRange, const THyperLink& HLink);

  uint16_t GetFirstRow() const { return GetWord(Data.data(), 0); }
  uint16_t GetLastRow() const { return GetWord(Data.data(), 2); }
  uint16_t GetFirstCol() const { return GetWord(Data.data(), 4); }
  uint16_t GetLastCol() const { return GetWord(Data.data(), 6); }
  uint32_t GetOptionFlags() const { return DataSize() >= HeadSize ? GetLongWord(Data.data(), 28) : 0; }

  TXlsCellRange GetCellRange() const { return TXlsCellRange{GetFirstCol(), GetFirstRow(), GetLastCol(), GetLastRow()}; }
  // A range outside the sheet raises "Too many entries for this kind of record".
  void SetCellRange(const TXlsCellRange& CellRange);
  // What the engine understands of the link; a target of a form it does not
  // know reads as a link into this workbook with no text.
  THyperLink GetProperties() const;
  // Rebuilds the body from the properties; an empty Hint removes the tip. A
  // link too long for one record raises "Invalid String record" and changes nothing.
  void SetProperties(const THyperLink& HLink);
  // Replaces the tip (the loader gives the one read after the link).
  void AddHint(std::unique_ptr<TScreenTipRecord> aHint) { FHint = std::move(aHint); }
  const TScreenTipRecord* Hint() const { return FHint.get(); }

  // Moves the cells; one moved outside the sheet raises "Too many entries...".
  void Offset(int32_t DeltaRow, int32_t DeltaCol);
  // On the changed sheet: with rows inserted, a link within the columns of
  // CellRange has each bound at or after its top moved by aRowCount times its
  // height; columns likewise.
  void ArrangeInsertRange(const TXlsCellRange& CellRange, int32_t aRowCount, const TSheetInfo& SheetInfo,
                          int32_t aColCount);
  // Sets the four cell words; the caller checked them.
  void SetCells(int32_t R1, int32_t R2, int32_t C1, int32_t C2);

  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
  // The link, then its tip with the link's cells.
  void SaveToStream(TOle2File& Workbook) override;
  int64_t TotalSize() override;

private:
  std::unique_ptr<TScreenTipRecord> FHint;
};

// The links of a sheet, written sorted by first row, then first column.
class THLinkList {
public:
  size_t Count() const { return FList.size(); }
  THLinkRecord* operator[](size_t i) const { return FList.at(i).get(); }
  void Add(std::unique_ptr<THLinkRecord> aLink);
  void Delete(size_t i) { FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i)); }
  // Moves link i; checked as THLinkRecord::SetCellRange checks.
  void SetCellRange(size_t i, const TXlsCellRange& CellRange) {
    FList.at(i)->SetCellRange(CellRange);
    Sorted = false;
  }
  void Clear() { FList.clear(); }

  void SaveToStream(TOle2File& DataStream);
  // Every link that overlaps the range, whole.
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange);
  int64_t TotalSize() const;
  int64_t TotalRangeSize(const TXlsCellRange& aRange) const;
  // Replaces the contents with copies.
  void CopyFrom(const THLinkList& aList);
  // Appends copies of aList's links that lie inside CopyRange, moved by RowOfs
  // and ColOfs.
  void CopyObjectsFrom(const THLinkList& aList, const TXlsCellRange& CopyRange, int32_t ColOfs, int32_t RowOfs);

  // aCount copies of rows (columns with UseCols) First..Last inserted before
  // Dest: later links move, links inside the source get copies. A link pushed
  // off the sheet raises "Too many entries..." before anything moves.
  void InsertAndCopyRange(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                          const TSheetInfo& SheetInfo);
  // Every bound at or after Dest moves by aCount; checked first.
  void InsertRange(int32_t Dest, int32_t aCount, bool UseCols);
  // Raises what moving the links at or after Dest by aShift would raise.
  void CheckInsert(int32_t Dest, int64_t aShift, bool UseCols) const;
  // aCount rows (columns) deleted at aPos: links inside go, links across the
  // deleted block shrink, later ones move back.
  void DeleteRange(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo);

private:
  void Sort();
  std::vector<std::unique_ptr<THLinkRecord>> FList;
  bool Sorted = true;
};

// A link from a target as a user writes it: "#Sheet2!A1" is a place in this
// workbook, "scheme:..." (two letters or more) a URL, "\\host\..." a UNC
// path, anything else a file, where "#" starts a place inside it.
THyperLink HyperLinkFromTarget(std::u16string_view Target);

}  // namespace rowvault

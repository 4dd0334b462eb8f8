// The two levels of drawing content of a workbook: the drawing group of the
// globals (shape-id clusters, the picture store) and each sheet's drawing (its
// shapes, with the OBJ and TXO records that follow them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "drawing/UEscherRecords.h"
#include "records/UXlsBaseRecords.h"

namespace rowvault {

class TSST;

// Image kinds.
enum TXlsImgTypes : uint8_t { xli_Emf = 0, xli_Wmf = 1, xli_Jpeg = 2, xli_Png = 3, xli_Bmp = 4, xli_Unknown = 5 };

class TDrawingGroup {
public:
  TDrawingGroup() = default;
  TDrawingGroup(const TDrawingGroup&) = delete;
  TDrawingGroup& operator=(const TDrawingGroup&) = delete;

  // First is the MSODRAWINGGROUP record just read; the records that continue the
  // group are read from DataStream.
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBaseRecord> First);
  void SaveToStream(TOle2File& DataStream);
  int64_t TotalSize();
  void Clear();
  bool Empty() const { return FDggContainer == nullptr; }

  TEscherDwgGroupCache* RecordCache() { return &FRecordCache; }
  TEscherContainerRecord* Container() const { return FDggContainer.get(); }
  // The entries of the picture store, in store order.
  std::vector<TEscherBSERecord*> Pictures() const;

  // Makes what is missing: the group, its drawing group record, the picture
  // store, the default properties and the menu colours.
  void EnsureDwgGroup();
  // The store's entry for a picture, one more use of it: an equal picture
  // already stored is shared, a new one goes at the end of the store.
  TEscherBSERecord* AddImg(const std::vector<uint8_t>& Data, TXlsImgTypes DataType);
  // One use of an entry less; entries no shape uses any more leave the store
  // at the next PurgeReleased.
  void ReleaseImg(TEscherBSERecord* aEntry);
  void PurgeReleased();

private:
  // Numbers the store's entries for the references that shapes write.
  void NumberEntries();

  TEscherDwgGroupCache FRecordCache;  // outlives the tree that points into it
  std::unique_ptr<TEscherContainerRecord> FDggContainer;
  TBreakList FBreaks;
  // The store's entries by size and identifier, once a picture is added.
  std::unordered_map<std::string, TEscherBSERecord*> FPictureIndex;
  bool FPictureIndexBuilt = false;
  std::vector<TEscherBSERecord*> FReleased;
};

// Where a new picture goes: corners (0-based cells, offsets) and how it follows its cells.
enum TQurAnchorType : uint8_t { at_MoveAndResize = 0, at_MoveAndDontResize = 1, at_DontMoveAndDontResize = 2 };
struct TImageProperties {
  int32_t Col1 = 0, dx1 = 0, Row1 = 0, dy1 = 0, Col2 = 0, dx2 = 0, Row2 = 0, dy2 = 0;
  std::u16string FileName;  // the shape's name
};

// Column widths and row heights of a sheet as running sums (hidden ones as 0),
// to turn anchors into the sheet's own units and back.
class TSheetMetrics {
public:
  // ColWidths for columns 0 to 255; RowHeights for the first rows, every later
  // row DefRowHeight high.
  TSheetMetrics(const std::vector<int32_t>& ColWidths, const std::vector<int32_t>& RowHeights, int32_t DefRowHeight);
  int64_t X(uint16_t Col, uint16_t Dx) const;
  int64_t Y(uint16_t Row, uint16_t Dy) const;
  void ColFromX(int64_t x, uint16_t& Col, uint16_t& Dx) const;
  void RowFromY(int64_t y, uint16_t& Row, uint16_t& Dy) const;

private:
  int64_t ColStart(int32_t c) const { return FColStart[static_cast<size_t>(c)]; }
  int64_t RowStart(int64_t r) const;
  std::vector<int64_t> FColStart;  // 257 entries
  std::vector<int64_t> FRowStart;  // the rows with a height of their own, and one more
  int32_t FDefRowHeight;
};

class TDrawing {
public:
  explicit TDrawing(TDrawingGroup* aDrawingGroup) : FDrawingGroup(aDrawingGroup) {}
  TDrawing(const TDrawing&) = delete;
  TDrawing& operator=(const TDrawing&) = delete;

  // First is the MSODRAWING record just read; the drawing takes the MSODRAWING,
  // OBJ, TXO and CONTINUE records that belong to it (and an embedded chart's
  // substream) from DataStream.
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* SST,
                      std::unique_ptr<TBaseRecord> First);
  void SaveToStream(TOle2File& DataStream);
  int64_t TotalSize();
  void Clear();
  bool Empty() const { return FDgContainer == nullptr; }
  // A copy of aDrawing with a new drawing id and new shape ids.
  void CopyFrom(const TDrawing& aDrawing);

  TEscherDwgCache* RecordCache() { return FRecordCache.get(); }
  TEscherContainerRecord* Container() const { return FDgContainer.get(); }

  // Pictures, by their place among the shapes that show one.
  int32_t DrawingCount() const;
  TEscherOPTRecord* Drawing(int32_t Index) const;
  std::u16string GetDrawingName(int32_t Index) const;
  // All zero when the shape has no anchor.
  TClientAnchor GetAnchor(int32_t Index) const;
  int32_t GetDrawingRow(int32_t Index) const { return GetAnchor(Index).Row1; }
  // The picture as a file of its kind.
  void GetDrawingFromStream(int32_t Index, std::vector<uint8_t>& Data, TXlsImgTypes& DataType) const;
  // A new, empty drawing: the drawing record and the patriarch group.
  void CreateBasicDrawingInfo();
  // A new picture shape (the drawing group must exist); empty Data is a
  // one-pixel white bitmap.
  void AddImage(std::vector<uint8_t> Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                TQurAnchorType Anchor, const TSheetMetrics* Metrics = nullptr);
  // The drop-down buttons of an autofilter on row Row, one per column Col1..Col2
  // (from 0); makes the drawing group and the drawing when missing. All or none:
  // a failure leaves the drawing as it was. Metrics, when given, keep the
  // buttons' saved rectangles.
  void AddAutoFilter(int32_t Row, int32_t Col1, int32_t Col2, const TSheetMetrics* Metrics = nullptr);
  // Removes every autofilter drop-down.
  void RemoveAutoFilter() { RemoveShapes(AutoFilterShapes()); }
  // The drop-downs there are give way to those of AddAutoFilter; when the new
  // ones fail, the old ones stay.
  void ReplaceAutoFilter(int32_t Row, int32_t Col1, int32_t Col2, const TSheetMetrics* Metrics = nullptr);

  // The client data record of object id ObjId, or null.
  TEscherClientDataRecord* FindObjId(int32_t ObjId) const;

  // --- Comment shapes ---
  // A new comment box placed by Properties (anchor type 3) with an empty text
  // box; makes the drawing group and the drawing when missing. Returns its
  // client data record, whose object id a note names.
  TEscherClientDataRecord* AddNewComment(const TImageProperties& Properties);
  // The text box of the shape that holds aRecord, or null.
  static class TTXO* TextBoxOf(const TEscherRecord* aRoot);
  // A copy of the whole shape of aData moved by the offsets, with new shape and
  // object ids, appended to this drawing; returns the copy of aData.
  TEscherClientDataRecord* CopyShape(const TEscherClientDataRecord* aData, int32_t RowOfs, int32_t ColOfs);
  // Removes the whole shapes of these client data records (those still in the
  // drawing) in one pass over the patriarch and the caches.
  void RemoveCommentShapes(const std::vector<TEscherClientDataRecord*>& aData);

  // --- Pictures changed in place ---
  // Overwrites the shape's anchor (nothing when it has none); Metrics, when
  // given, places its saved rectangle.
  void SetAnchor(int32_t Index, const TClientAnchor& Anchor, const TSheetMetrics* Metrics);
  // Another picture for the shape; empty Data is the empty picture.
  void AssignDrawing(int32_t Index, std::vector<uint8_t> Data, TXlsImgTypes DataType);
  void ClearImage(int32_t Index) { AssignDrawing(Index, {}, xli_Bmp); }
  // Removes the whole shape (its group, for a shape inside one).
  void DeleteImage(int32_t Index);

  // --- Anchors following the sheet's rows and columns ---
  // Metrics are the sheet's after the change; without them the shapes that do
  // not size with their cells keep their cells.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo, const TSheetMetrics* Metrics);
  void InsertAndCopyRowsAndCols(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t RowCount,
                                int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t ColCount,
                                const TSheetInfo& SheetInfo, const TSheetMetrics* Metrics);
  // Shapes that size with their cells and lie inside the deleted rows go.
  void DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo, const TSheetMetrics* Metrics) {
    DeleteRowsOrCols(aRow, aCount, false, SheetInfo, Metrics);
  }
  void DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo, const TSheetMetrics* Metrics) {
    DeleteRowsOrCols(aCol, aCount, true, SheetInfo, Metrics);
  }
  // Raises what copying rows FirstRow..LastRow and columns FirstCol..LastCol
  // (with Deleting: deleting RowCount rows from FirstRow, ColCount columns from
  // FirstCol) would raise in the drawing, before anything changes.
  void CheckReshape(int32_t FirstRow, int32_t LastRow, int32_t RowCount, int32_t FirstCol, int32_t LastCol,
                    int32_t ColCount, bool Deleting) const;
  // The absolute places of the shapes that do not size with their cells.
  void SaveObjectCoords(const TSheetMetrics& Metrics);
  // Puts those shapes back on their absolute places, after widths or heights changed.
  void RestoreObjectCoords(const TSheetMetrics& Metrics);
  // True when some anchor keeps an absolute place (worth measuring the sheet for).
  bool HasAbsoluteAnchors() const;
  // The drawing's sheet is going away: its pictures' uses, its shape ids and
  // its drawing id go back to the drawing group, then the drawing is cleared.
  void ReleaseFromGroup();

private:
  void CheckIndex(int32_t Index) const;
  void DeleteRowsOrCols(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo,
                        const TSheetMetrics* Metrics);
  // The shape directly under the patriarch that holds aRecord, or null.
  TEscherContainerRecord* TopShape(const TEscherRecord* aRecord) const;
  // One drop-down button for column Col; the half-built shape is freed on failure.
  void AddAutoFilterButton(int32_t Row, int32_t Col, const TSheetMetrics* Metrics);
  // The top shapes that are autofilter drop-downs.
  std::vector<TEscherContainerRecord*> AutoFilterShapes() const;
  // Takes these top shapes out with everything they hold: their pictures are
  // released, the shape counts drop, the caches forget them.
  void RemoveShapes(const std::vector<TEscherContainerRecord*>& Shapes);
  // aCount copies of the top shapes whose anchors lie inside the rows (columns
  // with UseCols) First..Last, copy k moved to Dest + k x the block's size.
  void CopyShapes(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                  const TSheetMetrics* Metrics);
  // The top shapes CopyShapes copies; raises for a drawing without its
  // patriarch and for an embedded OLE object among them.
  std::vector<TEscherContainerRecord*> CopySources(int32_t First, int32_t Last, bool UseCols) const;
  // The solver's rules of shapes copied (old id to new) are copied for the copies.
  void CopyRules(const std::unordered_map<uint32_t, uint32_t>& CopiedIds);

  TDrawingGroup* FDrawingGroup;  // not owned
  std::unique_ptr<TEscherDwgCache> FRecordCache;  // outlives the tree that points into it
  std::unique_ptr<TEscherContainerRecord> FDgContainer;
  TBreakList FBreaks;
};

}  // namespace rowvault

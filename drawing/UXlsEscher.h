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

private:
  // Numbers the store's entries for the references that shapes write.
  void NumberEntries();

  TEscherDwgGroupCache FRecordCache;  // outlives the tree that points into it
  std::unique_ptr<TEscherContainerRecord> FDggContainer;
  TBreakList FBreaks;
  // The store's entries by size and identifier, once a picture is added.
  std::unordered_map<std::string, TEscherBSERecord*> FPictureIndex;
  bool FPictureIndexBuilt = false;
};

// Where a new picture goes: corners (0-based cells, offsets) and how it follows its cells.
enum TQurAnchorType : uint8_t { at_MoveAndResize = 0, at_MoveAndDontResize = 1, at_DontMoveAndDontResize = 2 };
struct TImageProperties {
  int32_t Col1 = 0, dx1 = 0, Row1 = 0, dy1 = 0, Col2 = 0, dx2 = 0, Row2 = 0, dy2 = 0;
  std::u16string FileName;  // the shape's name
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
                TQurAnchorType Anchor);

  // The client data record of object id ObjId, or null.
  TEscherClientDataRecord* FindObjId(int32_t ObjId) const;

  // --- Comment shapes ---
  // A new comment box placed by Properties (anchor type 3) with an empty text
  // box; makes the drawing group and the drawing when missing. Returns its
  // client data record, whose object id a note names.
  TEscherClientDataRecord* AddNewComment(const TImageProperties& Properties);
  // The child of the patriarch that holds aRecord, or null.
  TEscherRecord* FindRoot(const TEscherRecord* aRecord) const;
  // The text box of the shape that holds aRecord, or null.
  static class TTXO* TextBoxOf(const TEscherRecord* aRoot);
  // A copy of the whole shape of aData moved by the offsets, with new shape and
  // object ids, appended to this drawing; returns the copy of aData.
  TEscherClientDataRecord* CopyShape(const TEscherClientDataRecord* aData, int32_t RowOfs, int32_t ColOfs);
  // Removes the whole shapes of these client data records (those still in the
  // drawing) in one pass over the patriarch and the caches.
  void RemoveShapes(const std::vector<TEscherClientDataRecord*>& aData);

private:
  void CheckIndex(int32_t Index) const;

  TDrawingGroup* FDrawingGroup;  // not owned
  std::unique_ptr<TEscherDwgCache> FRecordCache;  // outlives the tree that points into it
  std::unique_ptr<TEscherContainerRecord> FDgContainer;
  TBreakList FBreaks;
};

}  // namespace rowvault

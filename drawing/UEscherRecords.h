// Office drawing ("Escher") content kept as a tree of records, one object per
// record: loaded piece by piece from the BIFF records that carry it, copied with
// new shape ids, and written back split into BIFF records of at most 8224 bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "drawing/UBreakList.h"
#include "drawing/UXlsBaseClientData.h"

namespace rowvault {

// Record types.
inline constexpr uint16_t MsofbtDggContainer = 0xF000;
inline constexpr uint16_t MsofbtBstoreContainer = 0xF001;
inline constexpr uint16_t MsofbtDgContainer = 0xF002;
inline constexpr uint16_t MsofbtSpgrContainer = 0xF003;
inline constexpr uint16_t MsofbtSpContainer = 0xF004;
inline constexpr uint16_t MsofbtSolverContainer = 0xF005;
inline constexpr uint16_t MsofbtDgg = 0xF006;
inline constexpr uint16_t MsofbtBSE = 0xF007;
inline constexpr uint16_t MsofbtDg = 0xF008;
inline constexpr uint16_t MsofbtSpgr = 0xF009;
inline constexpr uint16_t MsofbtSp = 0xF00A;
inline constexpr uint16_t MsofbtOPT = 0xF00B;
inline constexpr uint16_t MsofbtTextbox = 0xF00C;
inline constexpr uint16_t MsofbtClientTextbox = 0xF00D;
inline constexpr uint16_t MsofbtAnchor = 0xF00E;
inline constexpr uint16_t MsofbtChildAnchor = 0xF00F;
inline constexpr uint16_t MsofbtClientAnchor = 0xF010;
inline constexpr uint16_t MsofbtClientData = 0xF011;
inline constexpr uint16_t MsofbtConnectorRule = 0xF012;
inline constexpr uint16_t MsofbtAlignRule = 0xF013;
inline constexpr uint16_t MsofbtArcRule = 0xF014;
inline constexpr uint16_t MsofbtClientRule = 0xF015;
inline constexpr uint16_t MsofbtCLSID = 0xF016;
inline constexpr uint16_t MsofbtCalloutRule = 0xF017;
inline constexpr uint16_t MsofbtRegroupItem = 0xF118;
inline constexpr uint16_t MsofbtSelection = 0xF119;
inline constexpr uint16_t MsofbtColorMRU = 0xF11A;
inline constexpr uint16_t MsofbtDeletedPspl = 0xF11D;
inline constexpr uint16_t MsofbtSplitMenuColors = 0xF11E;
inline constexpr uint16_t MsofbtOleObject = 0xF11F;
inline constexpr uint16_t MsofbtColorScheme = 0xF120;

// Containers nest no deeper than this: deeper ones are refused, so that no walk
// over a tree can run out of stack.
inline constexpr int32_t MaxEscherDepth = 64;

struct TEscherRecordHeader {
  uint16_t Pre = 0;  // version in the low 4 bits, instance in the high 12
  uint16_t Id = 0;
  uint32_t Size = 0;
};

struct TClientAnchor {
  uint16_t Flag = 0, Col1 = 0, Dx1 = 0, Row1 = 0, Dy1 = 0, Col2 = 0, Dx2 = 0, Row2 = 0, Dy2 = 0;
};

// An anchor's corners in the sheet's own width and height units, kept so that a
// shape that does not size (or move) with its cells can be put back in place.
struct TAbsoluteAnchorRect {
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Bytes of BIFF record bodies being loaded into a tree.
struct TEscherReader {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
  size_t Left() const { return Size - Pos; }
};

class TEscherRecord;
class TEscherContainerRecord;
class TEscherBSERecord;
class TEscherDgRecord;
class TEscherDggRecord;
class TEscherSPRecord;
class TEscherOPTRecord;
class TEscherClientAnchorRecord;
class TEscherClientDataRecord;
class TEscherSolverContainerRecord;
class TEscherSpgrContainerRecord;

// Workbook-level shortcuts.
struct TEscherDwgGroupCache {
  TEscherContainerRecord* BStore = nullptr;
  TEscherDggRecord* Dgg = nullptr;
};

// Shortcuts into one sheet drawing. Not owning: the tree and its caches live and
// die together.
struct TEscherDwgCache {
  int32_t MaxObjId = 0;
  TEscherDgRecord* Dg = nullptr;
  TEscherSolverContainerRecord* Solver = nullptr;
  TEscherSpgrContainerRecord* Patriarch = nullptr;
  std::vector<TEscherClientAnchorRecord*> Anchor;
  std::vector<TEscherSPRecord*> Shape;  // by shape id once sorted
  std::vector<TEscherClientDataRecord*> Obj;
  std::vector<TEscherOPTRecord*> Blip;  // shapes that show a picture, in file order
  // Object ids free below MaxObjId, gathered once the ids have run out.
  std::vector<uint16_t> FreeObjIds;
  // Old shape id -> new one, while a drawing is being copied.
  std::unordered_map<uint32_t, uint32_t> CopiedIds;
  void SortShapes();
  // Shapes from aFrom on were appended: sorts only when they break the order,
  // so that adding shapes with rising ids costs no sort.
  void ShapesAdded(size_t aFrom);
  TEscherSPRecord* FindShape(uint32_t aShapeId) const;
};

class TEscherRecord {
public:
  TEscherRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                TEscherDwgGroupCache* aDwgGroupCache);
  virtual ~TEscherRecord();
  TEscherRecord(const TEscherRecord&) = delete;
  TEscherRecord& operator=(const TEscherRecord&) = delete;

  TEscherContainerRecord* FParent;
  TEscherDwgCache* DwgCache;  // null for the drawing group's records
  TEscherDwgGroupCache* DwgGroupCache;
  uint16_t Pre, Id;
  uint32_t TotalDataSize;
  uint32_t LoadedDataSize = 0;
  mutable TEscherRecord* CopiedTo = nullptr;

  static bool IsContainer(uint16_t aPre) { return (aPre & 0xF) == 0xF; }
  uint16_t Instance() const { return static_cast<uint16_t>(Pre >> 4); }
  bool Loaded() const;
  int32_t Depth() const;

  // Takes what it can of the bytes left in aReader.
  virtual void Load(TEscherReader& aReader) = 0;
  // Once loaded, in the tree.
  virtual void AfterCreate() {}
  virtual int64_t TotalSizeNoSplit() const { return 8 + int64_t{TotalDataSize}; }
  // First pass of a save: where BIFF records start (see TBreakList).
  virtual void SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList, int32_t& NextDwg);
  // Second pass.
  virtual void SaveToStream(TOle2File& DataStream, TBreakList& BreakList);
  // True, with the id of the BIFF record expected, when a client record must follow.
  virtual bool WaitingClientData(uint16_t& /*ClientRecordId*/) const { return false; }
  virtual void AssignClientData(std::unique_ptr<TBaseClientData> ClientData);
  // A deep copy for a drawing of aNewDwgCache under aNewParent.
  virtual std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                  TEscherContainerRecord* aNewParent) const = 0;
  virtual void ClearCopiedTo() { CopiedTo = nullptr; }

  std::unique_ptr<TEscherRecord> CopyTo(TEscherDwgCache* aNewDwgCache, TEscherContainerRecord* aNewParent) const {
    return DoCopyTo(aNewDwgCache, aNewParent);
  }
  TEscherRecordHeader Header() const { return {Pre, Id, TotalDataSize}; }

protected:
  static void IncNextPos(int32_t& NextPos, int64_t& RealSize, int64_t n, TBreakList& BreakList);
  void SaveHeader(TOle2File& DataStream, TBreakList& BreakList, uint16_t aPre) const;
};

// A new record of aId with aData, loaded, not yet in its parent.
std::unique_ptr<TEscherRecord> NewEscherRecord(uint16_t aPre, uint16_t aId, const std::vector<uint8_t>& aData,
                                               TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                                               TEscherDwgGroupCache* aDwgGroupCache);

// The record of aHeader's type: the virtual constructor used by loading and copying.
std::unique_ptr<TEscherRecord> CreateEscherRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                                  TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache);

class TEscherDataRecord : public TEscherRecord {
public:
  using TEscherRecord::TEscherRecord;
  // Grows as it is loaded, so a size that lies costs no more than the bytes there are.
  std::vector<uint8_t> Data;

  void Load(TEscherReader& aReader) override;
  void SaveToStream(TOle2File& DataStream, TBreakList& BreakList) override;
  void SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList, int32_t& NextDwg) override;
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;

protected:
  // Writes Data, starting at aFrom, across record boundaries.
  void SaveData(TOle2File& DataStream, TBreakList& BreakList, const uint8_t* aData) const;
};

class TEscherContainerRecord : public TEscherRecord {
public:
  TEscherContainerRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                         TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache);
  std::vector<std::unique_ptr<TEscherRecord>> FContainedRecords;

  size_t Count() const { return FContainedRecords.size(); }
  TEscherRecord* operator[](size_t i) const { return FContainedRecords[i].get(); }
  TEscherRecord* FindRec(uint16_t aId) const;
  // Appends a loaded record; this container and those above it grow by its size.
  TEscherRecord* AddChild(std::unique_ptr<TEscherRecord> aRecord);
  // Takes out the children aGone picks, in one pass; this container and those
  // above it shrink by their size.
  std::vector<std::unique_ptr<TEscherRecord>> RemoveChildren(const std::function<bool(const TEscherRecord*)>& aGone);

  void Load(TEscherReader& aReader) override;
  int64_t TotalSizeNoSplit() const override;
  void SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList, int32_t& NextDwg) override;
  void SaveToStream(TOle2File& DataStream, TBreakList& BreakList) override;
  bool WaitingClientData(uint16_t& ClientRecordId) const override;
  void AssignClientData(std::unique_ptr<TBaseClientData> ClientData) override;
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;
  void ClearCopiedTo() override;

protected:
  virtual uint16_t PreToSave() const { return Pre; }

private:
  uint8_t FPendingHeader[8] = {};
  uint8_t FPendingCount = 0;  // header bytes of the next child read so far
};

class TEscherBStoreRecord : public TEscherContainerRecord {
public:
  TEscherBStoreRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                      TEscherDwgGroupCache* aDwgGroupCache);
  ~TEscherBStoreRecord() override;
  // The entry with the same size and identifier, or null.
  TEscherBSERecord* Find(const TEscherBSERecord& aEntry) const;
};

class TEscherSpgrContainerRecord : public TEscherContainerRecord {
public:
  TEscherSpgrContainerRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                             TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache);
};

class TEscherSpContainerRecord : public TEscherContainerRecord {
public:
  using TEscherContainerRecord::TEscherContainerRecord;
  TEscherSPRecord* SP = nullptr;
  TEscherOPTRecord* Opt = nullptr;
  TEscherClientAnchorRecord* ClientAnchor = nullptr;
};

class TEscherSolverContainerRecord : public TEscherContainerRecord {
public:
  TEscherSolverContainerRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                               TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache);
  uint32_t MaxRuleId = 0;
  void AfterCreate() override;

protected:
  // Its instance is its number of rules.
  uint16_t PreToSave() const override;
};

class TEscherDggRecord : public TEscherDataRecord {
public:
  TEscherDggRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                   TEscherDwgGroupCache* aDwgGroupCache);
  ~TEscherDggRecord() override;
  bool Valid() const { return Data.size() >= 16 && (Data.size() - 16) % 8 == 0; }
  uint32_t MaxSpId() const { return GetField(0); }
  uint32_t FIDclCount() const { return GetField(4); }
  uint32_t ShapesSaved() const { return GetField(8); }
  uint32_t DwgSaved() const { return GetField(12); }
  size_t ClusterCount() const { return Valid() ? (Data.size() - 16) / 8 : 0; }
  // A new drawing id, with a cluster of shape ids; returns the first shape id.
  uint32_t GetNewDgIdAndCluster(uint32_t& DgId);
  // A drawing gone with its sheet: its clusters become free; aShapes shapes less.
  void FreeDrawing(uint32_t DgId, uint32_t aShapes);
  // One shape less in the workbook.
  void DecShapeCount();
  // The next shape id of drawing DgId after LastImageId.
  uint32_t AddImage(uint32_t DgId, uint32_t LastImageId);

private:
  uint32_t GetField(size_t aOfs) const;
  void SetField(size_t aOfs, uint32_t aValue);
  void AddNewCluster(uint32_t DgId, uint32_t aCount, size_t& Entry);
};

class TEscherDgRecord : public TEscherDataRecord {
public:
  TEscherDgRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                  TEscherDwgGroupCache* aDwgGroupCache);
  ~TEscherDgRecord() override;
  // A new shape id for this drawing.
  uint32_t IncMaxShapeId();
  // One shape of this drawing destroyed.
  void DecShapeCount();
  uint32_t ShapeCount() const { return Data.size() >= 8 ? GetLongWord(Data.data(), 0) : 0; }
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;
};

class TEscherBSERecord : public TEscherDataRecord {
public:
  using TEscherDataRecord::TEscherDataRecord;
  uint32_t BStorePos = 0;  // 1-based place in the store, set before each save
  // The shapes in memory that point at this entry. Unlike the count in the
  // file, which may lie, this decides when the entry can go.
  uint32_t Uses = 0;
  uint8_t BlipType() const { return Data.empty() ? 0 : Data[0]; }
  // Equal entries: same size and identifier.
  bool SameAs(const TEscherBSERecord& o) const;
  void AddRef();
  // One use less (in the file's count too); the uses left.
  uint32_t Release();
  uint32_t RefCount() const { return Data.size() >= 28 ? GetLongWord(Data.data(), 24) : 0; }
};

class TEscherSPRecord : public TEscherDataRecord {
public:
  TEscherSPRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                  TEscherDwgGroupCache* aDwgGroupCache);
  uint32_t ShapeId() const;
  void SetShapeId(uint32_t v);
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;
};

class TEscherOPTRecord : public TEscherDataRecord {
public:
  TEscherOPTRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                   TEscherDwgGroupCache* aDwgGroupCache);
  std::vector<TEscherBSERecord*> BlipPtr;  // null where the file names no entry of the store
  std::vector<size_t> BlipPos;
  std::u16string FShapeName;

  void AfterCreate() override;
  void SaveToStream(TOle2File& DataStream, TBreakList& BreakList) override;
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;
};

class TEscherClientAnchorRecord : public TEscherDataRecord {
public:
  TEscherClientAnchorRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                            TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache);
  // All zero when the record is shorter than an anchor.
  TClientAnchor Anchor() const;
  // Nothing when the record is shorter than an anchor.
  void SetAnchor(const TClientAnchor& a);
  // The anchor type: 0 moves and sizes with the cells, 1 or 2 moves only, 3 neither.
  uint16_t AnchorType() const { return Data.size() >= 2 ? static_cast<uint16_t>(GetWord(Data.data(), 0) & 3) : 0; }
  TAbsoluteAnchorRect SaveRect;
  bool HasSaveRect = false;
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;
};

// The client atoms (client data, client text box): their BIFF records follow them.
class TEscherClientDataRecord : public TEscherDataRecord {
public:
  TEscherClientDataRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                          TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache);
  std::unique_ptr<TBaseClientData> ClientData;

  bool WaitingClientData(uint16_t& ClientRecordId) const override;
  void AssignClientData(std::unique_ptr<TBaseClientData> aClientData) override;
  void SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList, int32_t& NextDwg) override;
  void SaveToStream(TOle2File& DataStream, TBreakList& BreakList) override;
  std::unique_ptr<TEscherRecord> DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                          TEscherContainerRecord* aNewParent) const override;
};

}  // namespace rowvault

#include "drawing/UXlsEscher.h"

#include "drawing/UXlsClientData.h"
#include "drawing/UXlsPictures.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// A record's body and its CONTINUE records, as one run of bytes; the records go
// to the layout.
void Flatten(const TBaseRecord& aRecord, std::vector<uint8_t>& Bytes, std::vector<TBreakList::TBreak>& Layout) {
  Bytes.clear();
  for (const TBaseRecord* r = &aRecord; r != nullptr; r = r->Continue()) {
    Bytes.insert(Bytes.end(), r->Data.data(), r->Data.data() + r->DataSize());
    Layout.push_back({r->Id, r->DataSize()});
  }
}

// The root container, from the first 8 bytes.
std::unique_ptr<TEscherContainerRecord> CreateRoot(TEscherReader& aReader, TEscherDwgCache* aDwgCache,
                                                   TEscherDwgGroupCache* aGroupCache) {
  if (aReader.Left() < 8) RaiseMsg(msg::ErrExcelInvalid);
  const uint8_t* h = aReader.Data + aReader.Pos;
  const TEscherRecordHeader header{GetWord(h, 0), GetWord(h, 2), GetLongWord(h, 4)};
  // Some writers give the drawing's container version 0; its type says what it is.
  if (!TEscherRecord::IsContainer(header.Pre) && header.Id != MsofbtDgContainer && header.Id != MsofbtDggContainer)
    RaiseMsg(msg::ErrExcelInvalid);
  aReader.Pos += 8;
  return std::make_unique<TEscherContainerRecord>(header, nullptr, aDwgCache, aGroupCache);
}

// The first pass of a save: the BIFF records the tree goes into. The records it
// was read from are followed while the content fits them.
int64_t SplitTree(TEscherContainerRecord& aRoot, TBreakList& aBreaks, uint16_t aFirstId) {
  for (;;) {
    aBreaks.Clear();
    int32_t nextPos = 0;
    int64_t realSize = 0;
    int32_t nextDwg = aFirstId;
    aRoot.SplitRecords(nextPos, realSize, aBreaks, nextDwg);
    aBreaks.Finish(nextPos);
    if (!aBreaks.LayoutFailed()) return realSize;
    aBreaks.DropLayout();
  }
}

}  // namespace

// --- TDrawingGroup ------------------------------------------------------------------

void TDrawingGroup::Clear() {
  FDggContainer.reset();
  FBreaks = TBreakList();
  FRecordCache = TEscherDwgGroupCache();
}

void TDrawingGroup::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader,
                                   std::unique_ptr<TBaseRecord> First) {
  if (FDggContainer != nullptr) RaiseMsg(msg::ErrExcelInvalid);
  std::vector<uint8_t> bytes;
  std::vector<TBreakList::TBreak> layout;
  Flatten(*First, bytes, layout);
  First.reset();
  TEscherReader reader{bytes.data(), bytes.size(), 0};
  FDggContainer = CreateRoot(reader, nullptr, &FRecordCache);
  for (;;) {
    FDggContainer->Load(reader);
    if (FDggContainer->Loaded()) break;
    if (RecordHeader.Id != xlr_MSODRAWINGGROUP) RaiseMsg(msg::ErrExcelInvalid);
    std::unique_ptr<TBaseRecord> next = LoadRecords(DataStream, RecordHeader);
    Flatten(*next, bytes, layout);
    reader = TEscherReader{bytes.data(), bytes.size(), 0};
  }
  if (reader.Left() != 0) RaiseMsg(msg::ErrExcelInvalid);
  FBreaks.SetLayout(std::move(layout));
  NumberEntries();
}

void TDrawingGroup::NumberEntries() {
  TEscherContainerRecord* store = FRecordCache.BStore;
  if (store == nullptr) return;
  for (size_t i = 0; i < store->Count(); ++i)
    if (auto* b = dynamic_cast<TEscherBSERecord*>((*store)[i])) b->BStorePos = static_cast<uint32_t>(i + 1);
}

std::vector<TEscherBSERecord*> TDrawingGroup::Pictures() const {
  std::vector<TEscherBSERecord*> r;
  if (TEscherContainerRecord* store = FRecordCache.BStore)
    for (size_t i = 0; i < store->Count(); ++i)
      if (auto* b = dynamic_cast<TEscherBSERecord*>((*store)[i])) r.push_back(b);
  return r;
}

int64_t TDrawingGroup::TotalSize() {
  if (FDggContainer == nullptr) return 0;
  return SplitTree(*FDggContainer, FBreaks, xlr_MSODRAWINGGROUP);
}

void TDrawingGroup::SaveToStream(TOle2File& DataStream) {
  if (FDggContainer == nullptr) return;
  NumberEntries();
  SplitTree(*FDggContainer, FBreaks, xlr_MSODRAWINGGROUP);
  FDggContainer->SaveToStream(DataStream, FBreaks);
}

// --- TDrawing -----------------------------------------------------------------------

void TDrawing::Clear() {
  FDgContainer.reset();
  FBreaks = TBreakList();
  FRecordCache.reset();
}

void TDrawing::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* SST,
                              std::unique_ptr<TBaseRecord> First) {
  if (FDgContainer != nullptr) RaiseMsg(msg::ErrExcelInvalid);
  FRecordCache = std::make_unique<TEscherDwgCache>();
  TEscherDwgGroupCache* groupCache = FDrawingGroup != nullptr ? FDrawingGroup->RecordCache() : nullptr;
  std::vector<uint8_t> bytes;
  std::vector<TBreakList::TBreak> layout;
  Flatten(*First, bytes, layout);
  First.reset();
  TEscherReader reader{bytes.data(), bytes.size(), 0};
  FDgContainer = CreateRoot(reader, FRecordCache.get(), groupCache);
  for (;;) {
    FDgContainer->Load(reader);
    uint16_t clientId = 0;
    const bool waiting = FDgContainer->WaitingClientData(clientId);
    if (FDgContainer->Loaded() && !waiting) break;
    if (!waiting) {
      if (RecordHeader.Id != xlr_MSODRAWING) RaiseMsg(msg::ErrExcelInvalid);
      Flatten(*LoadRecords(DataStream, RecordHeader), bytes, layout);
      reader = TEscherReader{bytes.data(), bytes.size(), 0};
      continue;
    }
    // The shape's client record follows the drawing record it ends.
    if (reader.Left() != 0) RaiseMsg(msg::ErrExcelInvalid);
    if (RecordHeader.Id != clientId) RaiseMsg(msg::ErrUnsupportedDrawing);
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    std::unique_ptr<TBaseClientData> client;
    if (clientId == xlr_OBJ) client = std::make_unique<TObjClientData>();
    else client = std::make_unique<TTXO>();
    client->LoadFromStream(DataStream, RecordHeader, SST, std::move(R));
    std::unique_ptr<TBaseRecord> rest = std::move(client->RemainingData);
    FDgContainer->AssignClientData(std::move(client));
    if (rest != nullptr) {
      Flatten(*rest, bytes, layout);
      reader = TEscherReader{bytes.data(), bytes.size(), 0};
    } else {
      reader = TEscherReader{};
    }
  }
  // Bytes past the end of the drawing would be lost on save.
  if (reader.Left() != 0) RaiseMsg(msg::ErrExcelInvalid);
  FBreaks.SetLayout(std::move(layout));
  FRecordCache->SortShapes();
}

int64_t TDrawing::TotalSize() {
  if (FDgContainer == nullptr) return 0;
  return SplitTree(*FDgContainer, FBreaks, xlr_MSODRAWING);
}

void TDrawing::SaveToStream(TOle2File& DataStream) {
  if (FDgContainer == nullptr) return;
  SplitTree(*FDgContainer, FBreaks, xlr_MSODRAWING);
  FDgContainer->SaveToStream(DataStream, FBreaks);
}

void TDrawing::CopyFrom(const TDrawing& aDrawing) {
  Clear();
  if (aDrawing.FDgContainer == nullptr) return;
  auto cache = std::make_unique<TEscherDwgCache>();
  aDrawing.FDgContainer->ClearCopiedTo();
  std::unique_ptr<TEscherRecord> r = aDrawing.FDgContainer->CopyTo(cache.get(), nullptr);
  cache->CopiedIds.clear();
  cache->SortShapes();
  FRecordCache = std::move(cache);
  FDgContainer.reset(static_cast<TEscherContainerRecord*>(r.release()));
}

// --- Pictures -----------------------------------------------------------------------

int32_t TDrawing::DrawingCount() const {
  return FRecordCache != nullptr ? static_cast<int32_t>(FRecordCache->Blip.size()) : 0;
}

void TDrawing::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= DrawingCount()) RaiseMsg(msg::ErrChangingEscher);
}

TEscherOPTRecord* TDrawing::Drawing(int32_t Index) const {
  CheckIndex(Index);
  return FRecordCache->Blip[static_cast<size_t>(Index)];
}

std::u16string TDrawing::GetDrawingName(int32_t Index) const { return Drawing(Index)->FShapeName; }

TClientAnchor TDrawing::GetAnchor(int32_t Index) const {
  auto* sp = dynamic_cast<TEscherSpContainerRecord*>(Drawing(Index)->FParent);
  if (sp == nullptr || sp->ClientAnchor == nullptr) return TClientAnchor();
  return sp->ClientAnchor->Anchor();
}

void TDrawing::GetDrawingFromStream(int32_t Index, std::vector<uint8_t>& Data, TXlsImgTypes& DataType) const {
  const TEscherOPTRecord* opt = Drawing(Index);
  if (opt->BlipPtr.size() != 1 || opt->BlipPtr[0] == nullptr) RaiseMsg(msg::ErrChangingEscher);
  SaveGraphicToStream(*opt->BlipPtr[0], Data, DataType);
}

TEscherClientDataRecord* TDrawing::FindObjId(int32_t ObjId) const {
  if (FRecordCache == nullptr) return nullptr;
  for (TEscherClientDataRecord* c : FRecordCache->Obj)
    if (c->ClientData != nullptr && c->ClientData->GetId() == ObjId) return c;
  return nullptr;
}

}  // namespace rowvault

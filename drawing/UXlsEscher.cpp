#include "drawing/UXlsEscher.h"

#include "drawing/UEscherGraphToBSE.h"
#include "drawing/UXlsClientData.h"
#include "drawing/UXlsPictures.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

#include <algorithm>
#include <unordered_set>

namespace rowvault {

namespace {

std::vector<uint8_t> Le(std::initializer_list<uint32_t> aWords) {
  std::vector<uint8_t> b;
  for (uint32_t w : aWords)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}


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
  FPictureIndex.clear();
  FPictureIndexBuilt = false;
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

namespace {

std::string PictureKey(const TEscherBSERecord& b) {
  std::string k(reinterpret_cast<const char*>(b.Data.data()) + 2, 16);
  k.append(reinterpret_cast<const char*>(&b.TotalDataSize), sizeof b.TotalDataSize);
  return k;
}

}  // namespace

void TDrawingGroup::EnsureDwgGroup() {
  if (FDggContainer == nullptr) {
    FDggContainer = std::make_unique<TEscherContainerRecord>(TEscherRecordHeader{0x000F, MsofbtDggContainer, 0}, nullptr,
                                                             nullptr, &FRecordCache);
    FBreaks = TBreakList();
  }
  TEscherContainerRecord& g = *FDggContainer;
  if (FRecordCache.Dgg == nullptr)
    g.AddChild(NewEscherRecord(0x0000, MsofbtDgg, Le({2, 1, 0, 0}), &g, nullptr, &FRecordCache));
  if (FRecordCache.BStore == nullptr) g.AddChild(NewEscherRecord(0x002F, MsofbtBstoreContainer, {}, &g, nullptr, &FRecordCache));
  if (g.FindRec(MsofbtOPT) == nullptr)
    g.AddChild(NewEscherRecord(0x0033, MsofbtOPT,
                               {0xBF, 0x00, 0x08, 0x00, 0x08, 0x00, 0x81, 0x01, 0x09, 0x00, 0x00, 0x08, 0xC0, 0x01, 0x40,
                                0x00, 0x00, 0x08},
                               &g, nullptr, &FRecordCache));
  if (g.FindRec(MsofbtSplitMenuColors) == nullptr)
    g.AddChild(NewEscherRecord(0x0040, MsofbtSplitMenuColors, Le({0x0800000D, 0x0800000C, 0x08000017, 0x100000F7}), &g,
                               nullptr, &FRecordCache));
}

TEscherBSERecord* TDrawingGroup::AddImg(const std::vector<uint8_t>& Data, TXlsImgTypes DataType) {
  TEscherContainerRecord* store = FRecordCache.BStore;
  if (store == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  std::unique_ptr<TEscherBSERecord> entry = ConvertGraphicToBSE(Data, DataType, &FRecordCache, nullptr);
  if (!FPictureIndexBuilt) {
    for (TEscherBSERecord* b : Pictures())
      if (b->Data.size() >= 18) FPictureIndex.emplace(PictureKey(*b), b);
    FPictureIndexBuilt = true;
  }
  const std::string key = PictureKey(*entry);
  auto it = FPictureIndex.find(key);
  TEscherBSERecord* b;
  if (it != FPictureIndex.end()) {
    b = it->second;
  } else {
    // At the end, so that the pictures already stored keep their numbers.
    b = static_cast<TEscherBSERecord*>(store->AddChild(std::move(entry)));
    FPictureIndex.emplace(key, b);
    FBreaks.DropLayout();
  }
  b->AddRef();
  NumberEntries();
  return b;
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

// --- New shapes ---------------------------------------------------------------------

void TDrawing::CreateBasicDrawingInfo() {
  Clear();
  TEscherDwgGroupCache* groupCache = FDrawingGroup != nullptr ? FDrawingGroup->RecordCache() : nullptr;
  if (groupCache == nullptr || groupCache->Dgg == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  auto cache = std::make_unique<TEscherDwgCache>();
  auto dg = std::make_unique<TEscherContainerRecord>(TEscherRecordHeader{0x000F, MsofbtDgContainer, 0}, nullptr,
                                                     cache.get(), groupCache);
  uint32_t dgId = 0;
  const uint32_t first = groupCache->Dgg->GetNewDgIdAndCluster(dgId);
  dg->AddChild(NewEscherRecord(static_cast<uint16_t>((dgId & 0xFFF) << 4), MsofbtDg, Le({0, first + 1}), dg.get(),
                               cache.get(), groupCache));
  auto* spgr = static_cast<TEscherContainerRecord*>(
      dg->AddChild(NewEscherRecord(0x000F, MsofbtSpgrContainer, {}, dg.get(), cache.get(), groupCache)));
  auto* sp = static_cast<TEscherContainerRecord*>(
      spgr->AddChild(NewEscherRecord(0x000F, MsofbtSpContainer, {}, spgr, cache.get(), groupCache)));
  sp->AddChild(NewEscherRecord(0x0001, MsofbtSpgr, std::vector<uint8_t>(16, 0), sp, cache.get(), groupCache));
  sp->AddChild(NewEscherRecord(0x0002, MsofbtSp, Le({cache->Dg->IncMaxShapeId(), 5}), sp, cache.get(), groupCache));
  FRecordCache = std::move(cache);
  FDgContainer = std::move(dg);
}

void TDrawing::AddImage(std::vector<uint8_t> Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                        TQurAnchorType Anchor) {
  if (Data.empty()) {
    Data = {0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0x12, 0x0B, 0, 0,
            0x12, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    DataType = xli_Bmp;
  }
  if (FDrawingGroup == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  // The picture first: a picture that cannot be stored leaves the drawing as it was.
  TEscherBSERecord* blip = FDrawingGroup->AddImg(Data, DataType);
  if (FDgContainer == nullptr) CreateBasicDrawingInfo();
  TEscherContainerRecord* patriarch = FRecordCache->Patriarch;
  if (patriarch == nullptr || FRecordCache->Dg == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  TEscherDwgCache* cache = FRecordCache.get();
  TEscherDwgGroupCache* groupCache = FDrawingGroup->RecordCache();

  // Built on its own, then put under the patriarch with its size.
  auto shape = std::make_unique<TEscherSpContainerRecord>(TEscherRecordHeader{0x000F, MsofbtSpContainer, 0}, nullptr,
                                                          cache, groupCache);
  shape->AddChild(NewEscherRecord(0x04B2, MsofbtSp, Le({cache->Dg->IncMaxShapeId(), 0xA00}), shape.get(), cache,
                                  groupCache));
  const std::u16string& name = Properties.FileName;
  std::vector<uint8_t> opt = {0x04, 0x41};
  auto put32 = [&opt](uint32_t v) {
    for (int i = 0; i < 4; ++i) opt.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(blip->BStorePos);
  opt.insert(opt.end(), {0x05, 0xC1});
  put32(static_cast<uint32_t>(2 * name.size() + 2));
  opt.insert(opt.end(), {0xBF, 0x01});
  put32(0x10000);
  opt.insert(opt.end(), {0xBF, 0x03});
  put32(0x80000);
  for (char16_t c : name) opt.insert(opt.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  opt.insert(opt.end(), {0, 0});
  auto* o = static_cast<TEscherOPTRecord*>(shape->AddChild(NewEscherRecord(0x0043, MsofbtOPT, opt, shape.get(), cache, groupCache)));
  o->BlipPtr = {blip};
  o->BlipPos = {2};
  o->FShapeName = name;
  const uint16_t flag = Anchor == at_MoveAndResize ? 0 : Anchor == at_MoveAndDontResize ? 2 : 3;
  std::vector<uint8_t> anchor;
  for (int32_t v : {int32_t{flag}, Properties.Col1, Properties.dx1, Properties.Row1, Properties.dy1, Properties.Col2,
                    Properties.dx2, Properties.Row2, Properties.dy2})
    anchor.insert(anchor.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  shape->AddChild(NewEscherRecord(0x0000, MsofbtClientAnchor, anchor, shape.get(), cache, groupCache));
  auto* data = static_cast<TEscherClientDataRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientData, {}, shape.get(), cache, groupCache)));
  data->ClientData = TObjClientData::CreateEmptyImg(cache->MaxObjId);
  cache->Blip.push_back(o);
  patriarch->AddChild(std::move(shape));
  FBreaks.DropLayout();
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

// --- Comment shapes -----------------------------------------------------------------

namespace rowvault {

namespace {

// Every record of a subtree, the root first.
template <class F>
void ForEachRecord(TEscherRecord* aRecord, F&& Visit) {
  Visit(aRecord);
  if (auto* c = dynamic_cast<TEscherContainerRecord*>(aRecord))
    for (const auto& child : c->FContainedRecords) ForEachRecord(child.get(), Visit);
}

// The caches only grow while shapes are built or copied: a failure cuts them back
// to where they were, so that no cache keeps a record that was never placed.
class TCacheGuard {
public:
  explicit TCacheGuard(TEscherDwgCache& aCache)
      : FCache(aCache),
        FAnchor(aCache.Anchor.size()),
        FShape(aCache.Shape.size()),
        FObj(aCache.Obj.size()),
        FBlip(aCache.Blip.size()) {}
  ~TCacheGuard() {
    if (FDone) return;
    FCache.Anchor.resize(std::min(FAnchor, FCache.Anchor.size()));
    FCache.Shape.resize(std::min(FShape, FCache.Shape.size()));
    FCache.Obj.resize(std::min(FObj, FCache.Obj.size()));
    FCache.Blip.resize(std::min(FBlip, FCache.Blip.size()));
  }
  TCacheGuard(const TCacheGuard&) = delete;
  TCacheGuard& operator=(const TCacheGuard&) = delete;
  void Dismiss() { FDone = true; }

private:
  TEscherDwgCache& FCache;
  size_t FAnchor, FShape, FObj, FBlip;
  bool FDone = false;
};

// A new object id. Ids are 16-bit and grow from the highest one in use; once
// they run out, the ids no shape holds are gathered (removed shapes leave them
// free) and handed out lowest first. None left: refused, as one more would
// repeat an id that a note may name.
int32_t NextObjId(TEscherDwgCache& aCache) {
  if (aCache.MaxObjId < 0xFFFF) return ++aCache.MaxObjId;
  if (aCache.FreeObjIds.empty()) {
    std::vector<bool> used(0x10000);
    for (const TEscherClientDataRecord* d : aCache.Obj)
      if (d->ClientData != nullptr) used[d->ClientData->GetId()] = true;
    for (int32_t id = 0xFFFF; id >= 1; --id)
      if (!used[static_cast<size_t>(id)]) aCache.FreeObjIds.push_back(static_cast<uint16_t>(id));
    if (aCache.FreeObjIds.empty()) RaiseMsg(msg::ErrTooManyEntries, {int64_t{0x10000}, int64_t{0xFFFF}});
  }
  const int32_t id = aCache.FreeObjIds.back();
  aCache.FreeObjIds.pop_back();
  return id;
}

uint16_t MovedBy(uint16_t aValue, int32_t aOffset, int32_t aMax) {
  return static_cast<uint16_t>(std::clamp<int32_t>(aValue + aOffset, 0, aMax));
}

}  // namespace

TEscherClientDataRecord* TDrawing::AddNewComment(const TImageProperties& Properties) {
  if (FDrawingGroup == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  FDrawingGroup->EnsureDwgGroup();
  if (FDgContainer == nullptr) CreateBasicDrawingInfo();
  TEscherContainerRecord* patriarch = FRecordCache->Patriarch;
  if (patriarch == nullptr || FRecordCache->Dg == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  TEscherDwgCache* cache = FRecordCache.get();
  TEscherDwgGroupCache* groupCache = FDrawingGroup->RecordCache();
  const size_t shapesBefore = cache->Shape.size();
  TCacheGuard guard(*cache);

  auto shape = std::make_unique<TEscherSpContainerRecord>(TEscherRecordHeader{0x000F, MsofbtSpContainer, 0}, nullptr,
                                                          cache, groupCache);
  // A text box shape, with an anchor.
  shape->AddChild(NewEscherRecord(0x0CA2, MsofbtSp, Le({cache->Dg->IncMaxShapeId(), 0xA00}), shape.get(), cache,
                                  groupCache));
  // Text box properties, the note's fill and shadow colours; hidden until the cell is pointed at.
  shape->AddChild(NewEscherRecord(
      0x0093, MsofbtOPT,
      {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x08, 0x00, 0x08, 0x00, 0x58, 0x01, 0x00, 0x00, 0x00, 0x00,
       0x81, 0x01, 0x50, 0x00, 0x00, 0x08, 0x83, 0x01, 0x50, 0x00, 0x00, 0x08, 0xBF, 0x01, 0x10, 0x00, 0x11, 0x00,
       0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x02, 0x03, 0x00, 0x03, 0x00, 0xBF, 0x03, 0x02, 0x00, 0x0A, 0x00},
      shape.get(), cache, groupCache));
  std::vector<uint8_t> anchor;
  for (int32_t v : {3, Properties.Col1, Properties.dx1, Properties.Row1, Properties.dy1, Properties.Col2,
                    Properties.dx2, Properties.Row2, Properties.dy2})
    anchor.insert(anchor.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  shape->AddChild(NewEscherRecord(0x0000, MsofbtClientAnchor, anchor, shape.get(), cache, groupCache));
  auto* data = static_cast<TEscherClientDataRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientData, {}, shape.get(), cache, groupCache)));
  int32_t id = NextObjId(*cache) - 1;
  data->ClientData = TObjClientData::CreateEmptyNote(id);
  auto* text = static_cast<TEscherClientDataRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientTextbox, {}, shape.get(), cache, groupCache)));
  text->ClientData = TTXO::CreateFromData();
  patriarch->AddChild(std::move(shape));
  guard.Dismiss();
  cache->ShapesAdded(shapesBefore);
  FBreaks.DropLayout();
  return data;
}

TEscherRecord* TDrawing::FindRoot(const TEscherRecord* aRecord) const {
  if (FRecordCache == nullptr || FRecordCache->Patriarch == nullptr) return nullptr;
  for (const TEscherRecord* p = aRecord; p != nullptr; p = p->FParent)
    if (p->FParent == FRecordCache->Patriarch) return const_cast<TEscherRecord*>(p);
  return nullptr;
}

TTXO* TDrawing::TextBoxOf(const TEscherRecord* aRecord) {
  const TEscherContainerRecord* shape = aRecord != nullptr ? aRecord->FParent : nullptr;
  if (shape == nullptr) return nullptr;
  for (const auto& r : shape->FContainedRecords)
    if (r->Id == MsofbtClientTextbox)
      if (auto* box = dynamic_cast<TEscherClientDataRecord*>(r.get()))
        if (auto* txo = dynamic_cast<TTXO*>(box->ClientData.get())) return txo;
  return nullptr;
}

TEscherClientDataRecord* TDrawing::CopyShape(const TEscherClientDataRecord* aData, int32_t RowOfs, int32_t ColOfs) {
  TEscherRecord* root = FindRoot(aData);
  if (root == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  TEscherDwgCache& cache = *FRecordCache;
  TEscherContainerRecord* patriarch = cache.Patriarch;
  const size_t shapesBefore = cache.Shape.size();
  TCacheGuard guard(cache);
  root->ClearCopiedTo();
  std::unique_ptr<TEscherRecord> copy = root->CopyTo(&cache, patriarch);
  cache.CopiedIds.clear();
  auto* result = static_cast<TEscherClientDataRecord*>(aData->CopiedTo);
  ForEachRecord(copy.get(), [&](TEscherRecord* r) {
    if (auto* c = dynamic_cast<TEscherClientDataRecord*>(r); c != nullptr && c->ClientData != nullptr) {
      if (c->ClientData->GetId() != 0) c->ClientData->SetId(static_cast<uint16_t>(NextObjId(cache)));
    }
    if (auto* a = dynamic_cast<TEscherClientAnchorRecord*>(r); a != nullptr && a->Data.size() >= 18) {
      uint8_t* d = a->Data.data();
      for (size_t ofs : {2u, 10u}) SetWord(d, ofs, MovedBy(GetWord(d, ofs), ColOfs, Max_Columns));
      for (size_t ofs : {6u, 14u}) SetWord(d, ofs, MovedBy(GetWord(d, ofs), RowOfs, Max_Rows));
    }
  });
  patriarch->AddChild(std::move(copy));
  guard.Dismiss();
  cache.ShapesAdded(shapesBefore);
  FBreaks.DropLayout();
  return result;
}

void TDrawing::RemoveShapes(const std::vector<TEscherClientDataRecord*>& aData) {
  if (FRecordCache == nullptr || aData.empty()) return;
  TEscherDwgCache& cache = *FRecordCache;
  TEscherContainerRecord* patriarch = cache.Patriarch;
  if (patriarch == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  // Only shapes still in the drawing: another step may have removed one already.
  const std::unordered_set<const TEscherRecord*> live(cache.Obj.begin(), cache.Obj.end());
  std::unordered_set<const TEscherRecord*> roots;
  for (const TEscherClientDataRecord* d : aData) {
    if (live.count(d) == 0) continue;
    TEscherRecord* root = FindRoot(d);
    if (root == nullptr) RaiseMsg(msg::ErrLoadingEscher);
    roots.insert(root);
  }
  if (roots.empty()) return;
  std::unordered_set<const TEscherRecord*> gone;
  uint32_t shapes = 0;
  int64_t bytes = 0;
  for (const TEscherRecord* root : roots) {
    bytes += root->TotalSizeNoSplit();
    ForEachRecord(const_cast<TEscherRecord*>(root), [&](TEscherRecord* r) {
      gone.insert(r);
      if (r->Id == MsofbtSp) ++shapes;
    });
  }
  auto purge = [&gone](auto& list) {
    std::erase_if(list, [&gone](const TEscherRecord* r) { return gone.count(r) != 0; });
  };
  purge(cache.Anchor);
  purge(cache.Shape);
  purge(cache.Obj);
  purge(cache.Blip);
  std::erase_if(patriarch->FContainedRecords,
                [&roots](const std::unique_ptr<TEscherRecord>& r) { return roots.count(r.get()) != 0; });
  for (TEscherRecord* p = patriarch; p != nullptr; p = p->FParent) {
    p->TotalDataSize -= static_cast<uint32_t>(std::min<int64_t>(bytes, p->TotalDataSize));
    p->LoadedDataSize -= static_cast<uint32_t>(std::min<int64_t>(bytes, p->LoadedDataSize));
  }
  if (cache.Dg != nullptr) cache.Dg->DecShapeCount(shapes);
  FBreaks.DropLayout();
}

}  // namespace rowvault

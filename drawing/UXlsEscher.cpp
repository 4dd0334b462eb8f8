/*
 * Loads, edits and saves the Escher shapes of a workbook: the group's shared picture store and one
 * shape tree for a sheet. The tree owns its records; the drawing's cache holds raw pointers into
 * it, and picture entries are reference counted by the shapes' option records. So a change has to
 * keep tree, cache, counts and the remembered BIFF record layout in step. Saving first splits the
 * tree into records, then writes it with those breaks. Sheet measures turn cell anchors into sheet
 * coordinates and back, so that shapes can keep their size or place when rows and columns change.
 */
#include "drawing/UXlsEscher.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "drawing/UEscherGraphToBSE.h"
#include "drawing/UEscherOtherRecords.h"
#include "drawing/UXlsClientData.h"
#include "drawing/UXlsPictures.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

#include <algorithm>
#include <unordered_set>

namespace rowvault {

namespace {

// Each word goes out low byte first: Le({2, 1}) gives 02 00 00 00 01 00 00 00.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> aWords) {
  std::vector<uint8_t> b;
  for (uint32_t w : aWords)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}


// A record's body and its CONTINUE records, as one run of bytes; the records go
// to the layout.
void Flatten(const TBaseRecord& aRecord, std::vector<uint8_t>& Bytes, std::vector<TBreakList::TBreak>& Layout) {
  // Bytes is replaced, but Layout is only added to: the loaders call this once for each record
  // they read, and the layout has to end up listing all of those records in order.
  Bytes.clear();
  for (const TBaseRecord* r = &aRecord; r != nullptr; r = r->Continue()) {
    Bytes.insert(Bytes.end(), r->Data.data(), r->Data.data() + r->DataSize());
    Layout.push_back({r->Id, r->DataSize()});
  }
}

// The root container, from the first 8 bytes.
std::unique_ptr<TEscherContainerRecord> CreateRoot(TEscherReader& aReader, TEscherDwgCache* aDwgCache,
                                                   TEscherDwgGroupCache* aGroupCache) {
  // The header takes 8 bytes: two 16-bit words and a 32-bit length. The reader is moved past them,
  // so that the Load that follows starts at the first child.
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
  // A pass that follows the old layout can find that the content no longer fits it. The layout is
  // then dropped and the split starts again from position 0, this time choosing its own breaks.
  // aBreaks is left filled for the writing pass, so SaveToStream must run this just before it
  // writes.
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

// An embedded OLE object: its shape cannot be copied.
bool HoldsOleObject(const TEscherRecord& aRecord) {
  // Looks through the whole subtree, since one OLE object deep inside a group is enough to keep
  // the group from being copied.
  if (auto* c = dynamic_cast<const TEscherClientDataRecord*>(&aRecord))
    if (auto* obj = dynamic_cast<const TObjClientData*>(c->ClientData.get()); obj != nullptr && obj->HasPictFmla)
      return true;
  if (auto* c = dynamic_cast<const TEscherContainerRecord*>(&aRecord))
    for (const auto& r : c->FContainedRecords)
      if (HoldsOleObject(*r)) return true;
  return false;
}

}  // namespace

// --- TDrawingGroup ------------------------------------------------------------------

void TDrawingGroup::Clear() {
  // The index holds raw pointers to entries that the container owns, so both go together. With the
  // built flag down, the next AddImg indexes whatever store is there by then.
  FPictureIndex.clear();
  FPictureIndexBuilt = false;
  FDggContainer.reset();
  FBreaks = TBreakList();
  FRecordCache = TEscherDwgGroupCache();
}

// One root container may be spread over several MSODRAWINGGROUP records. Load takes what the
// current record offers; while the root is not complete the next record is read and Load goes on
// where it stopped. Another kind of record in between means a broken file. A group that already
// holds a container is refused, so Clear has to come first.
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
    // Flatten has refilled the buffer and may have moved it, so the reader's old pointer and
    // position no longer hold.
    reader = TEscherReader{bytes.data(), bytes.size(), 0};
  }
  if (reader.Left() != 0) RaiseMsg(msg::ErrExcelInvalid);
  // Kept for the save: a group that has not changed can go back into records of the same ids and
  // sizes as it came from.
  FBreaks.SetLayout(std::move(layout));
  NumberEntries();
}

// An entry's number is its place in the store counted from 1, and that number is what a shape's
// options refer to. A child that is no picture entry still uses up its place: with one in second
// place the entries are numbered 1, 3, 4. Has to run after each change to the store.
void TDrawingGroup::NumberEntries() {
  TEscherContainerRecord* store = FRecordCache.BStore;
  if (store == nullptr) return;
  for (size_t i = 0; i < store->Count(); ++i)
    if (auto* b = dynamic_cast<TEscherBSERecord*>((*store)[i])) b->BStorePos = static_cast<uint32_t>(i + 1);
}

// Children of other types are left out, so a place in this list need not be BStorePos - 1.
std::vector<TEscherBSERecord*> TDrawingGroup::Pictures() const {
  std::vector<TEscherBSERecord*> r;
  if (TEscherContainerRecord* store = FRecordCache.BStore)
    for (size_t i = 0; i < store->Count(); ++i)
      if (auto* b = dynamic_cast<TEscherBSERecord*>((*store)[i])) r.push_back(b);
  return r;
}

namespace {

// Two pictures count as the same when bytes 2 to 17 of their entries and their total data sizes
// agree. The entry must hold at least 18 bytes, which is not checked here. The key is binary: both
// parts go in with explicit lengths, so zero bytes do not cut it short.
std::string PictureKey(const TEscherBSERecord& b) {
  std::string k(reinterpret_cast<const char*>(b.Data.data()) + 2, 16);
  k.append(reinterpret_cast<const char*>(&b.TotalDataSize), sizeof b.TotalDataSize);
  return k;
}

}  // namespace

// Adds just the parts that are lacking, so a loaded group keeps its own and a second call changes
// nothing. CreateBasicDrawingInfo refuses to work without the Dgg record and AddImg without the
// store, so this has to come before them in a new workbook.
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

// Stores a picture, or finds the equal one already stored, and counts one more use of it. Each
// call has to be matched by a ReleaseImg when the shape lets go of the entry. The data is
// converted before the store is touched, so a picture that cannot be converted changes nothing.
// When an equal entry exists the converted one is simply dropped.
TEscherBSERecord* TDrawingGroup::AddImg(const std::vector<uint8_t>& Data, TXlsImgTypes DataType) {
  TEscherContainerRecord* store = FRecordCache.BStore;
  if (store == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  std::unique_ptr<TEscherBSERecord> entry = ConvertGraphicToBSE(Data, DataType, &FRecordCache, nullptr);
  if (!FPictureIndexBuilt) {
    // Built once, at the first picture added. Entries too short for a key are passed over, and of
    // two equal stored entries emplace keeps the first, so new uses go to that one.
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

// Runs the full splitting pass, because the size depends on how many record headers the content
// needs.
int64_t TDrawingGroup::TotalSize() {
  if (FDggContainer == nullptr) return 0;
  return SplitTree(*FDggContainer, FBreaks, xlr_MSODRAWINGGROUP);
}

void TDrawingGroup::SaveToStream(TOle2File& DataStream) {
  if (FDggContainer == nullptr) return;
  // The entries are numbered and the tree is split again here, so that the breaks used for writing
  // fit the tree as it now is, whatever was changed since TotalSize.
  NumberEntries();
  SplitTree(*FDggContainer, FBreaks, xlr_MSODRAWINGGROUP);
  FDggContainer->SaveToStream(DataStream, FBreaks);
}

// --- TDrawing -----------------------------------------------------------------------

void TDrawing::Clear() {
  // Drops the tree without telling the group: picture uses and the drawing id stay counted there.
  // Where they have to be given back, ReleaseFromGroup does that before it calls this.
  FDgContainer.reset();
  FBreaks = TBreakList();
  FRecordCache.reset();
}

// Drives Load through a stream in which the drawing is interleaved with the shapes' own records.
// After each Load there are three cases: the tree is complete and the loop ends; it wants more
// bytes and the next MSODRAWING record is read; or a shape waits for its client data, which is
// read from the stream and handed over. A drawing already loaded is refused.
void TDrawing::LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, TSST* SST,
                              std::unique_ptr<TBaseRecord> First) {
  if (FDgContainer != nullptr) RaiseMsg(msg::ErrExcelInvalid);
  FRecordCache = std::make_unique<TEscherDwgCache>();
  // A drawing can be loaded without a group; its records then get no group cache.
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
    // A shape that waits for an OBJ or TXO must get exactly that record next, as there is no other
    // way to tell which shape a client record belongs to.
    if (RecordHeader.Id != clientId) RaiseMsg(msg::ErrUnsupportedDrawing);
    std::unique_ptr<TBaseRecord> R = LoadRecords(DataStream, RecordHeader);
    std::unique_ptr<TBaseClientData> client;
    if (clientId == xlr_OBJ) client = std::make_unique<TObjClientData>();
    else client = std::make_unique<TTXO>();
    client->LoadFromStream(DataStream, RecordHeader, SST, std::move(R));
    // The client reader may have met CONTINUE records that belong to the drawing. They are taken
    // out before the client data is handed over, and become the next bytes to load.
    std::unique_ptr<TBaseRecord> rest = std::move(client->RemainingData);
    FDgContainer->AssignClientData(std::move(client));
    if (rest != nullptr) {
      Flatten(*rest, bytes, layout);
      reader = TEscherReader{bytes.data(), bytes.size(), 0};
    } else {
      // Nothing is in hand now. The next Load gets an empty reader, and the loop then ends, reads
      // an MSODRAWING record, or serves another waiting shape.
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

// The copy is built with a cache of its own, which replaces the drawing's cache after the copying
// has succeeded. As Clear comes first, a refused or failed copy leaves this drawing empty, and
// aDrawing has to be another drawing. The layout stays empty too, so the first save chooses its
// own breaks.
void TDrawing::CopyFrom(const TDrawing& aDrawing) {
  Clear();
  if (aDrawing.FDgContainer == nullptr) return;
  // Refused before the copy takes a drawing id.
  if (HoldsOleObject(*aDrawing.FDgContainer)) RaiseMsg(msg::ErrCantCopyOle);
  auto cache = std::make_unique<TEscherDwgCache>();
  // CopyTo leaves links from the source records to their copies; those of an earlier copy must not
  // be taken for this one's.
  aDrawing.FDgContainer->ClearCopiedTo();
  std::unique_ptr<TEscherRecord> r = aDrawing.FDgContainer->CopyTo(cache.get(), nullptr);
  cache->CopiedIds.clear();
  cache->SortShapes();
  FRecordCache = std::move(cache);
  FDgContainer.reset(static_cast<TEscherContainerRecord*>(r.release()));
}

// --- New shapes ---

namespace {

// Empty picture data stands for a one-pixel white bitmap.
void UseEmptyPicture(std::vector<uint8_t>& Data, TXlsImgTypes& DataType) {
  // The type is overwritten along with the data, so that the converter is not told to read these
  // bytes as the kind of picture the caller named.
  if (!Data.empty()) return;
  Data = {0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0x12, 0x0B, 0, 0,
          0x12, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DataType = xli_Bmp;
}

// The 18 bytes of a client anchor: its type, then each corner's cell and offset.
std::vector<uint8_t> AnchorBytes(std::initializer_list<int32_t> aFields) {
  // Nine fields of two bytes, low byte first, make the 18 bytes that the rest of the code asks for
  // before it reads an anchor. A column of 3 becomes 03 00, an offset of 300 becomes 2C 01;
  // anything above 16 bits is cut off.
  std::vector<uint8_t> r;
  for (int32_t v : aFields) r.insert(r.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return r;
}

// Records where both corners lie on the sheet. RestoreCoords later rebuilds the anchor from this
// rectangle, so it has to be refreshed when a shape is placed on purpose, or the shape would jump
// back to its former place or size.
void SaveCoords(TEscherClientAnchorRecord& aAnchor, const TSheetMetrics& m) {
  const TClientAnchor a = aAnchor.Anchor();
  aAnchor.SaveRect.x1 = static_cast<int32_t>(m.X(a.Col1, a.Dx1));
  aAnchor.SaveRect.y1 = static_cast<int32_t>(m.Y(a.Row1, a.Dy1));
  aAnchor.SaveRect.x2 = static_cast<int32_t>(m.X(a.Col2, a.Dx2));
  aAnchor.SaveRect.y2 = static_cast<int32_t>(m.Y(a.Row2, a.Dy2));
  aAnchor.HasSaveRect = true;
}

}  // namespace------------------------------------------------------------------

// Builds the smallest valid tree: the drawing record, then the patriarch group with its own shape.
// The group must already have its Dgg record, which hands out the drawing id and the first shape
// id. The members are set at the very end, so a failure on the way leaves the drawing empty.
void TDrawing::CreateBasicDrawingInfo() {
  Clear();
  TEscherDwgGroupCache* groupCache = FDrawingGroup != nullptr ? FDrawingGroup->RecordCache() : nullptr;
  if (groupCache == nullptr || groupCache->Dgg == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  auto cache = std::make_unique<TEscherDwgCache>();
  auto dg = std::make_unique<TEscherContainerRecord>(TEscherRecordHeader{0x000F, MsofbtDgContainer, 0}, nullptr,
                                                     cache.get(), groupCache);
  uint32_t dgId = 0;
  const uint32_t first = groupCache->Dgg->GetNewDgIdAndCluster(dgId);
  // The drawing id goes into the upper 12 bits of the header word, above the 4-bit version: id 3
  // gives 0x0030. This record has to be made before the shapes, as the cache's Dg numbers them.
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

// Stores the picture, makes the drawing if there is none, builds the shape apart from the tree and
// hangs it under the patriarch as the last step. The picture store must exist already. The shape
// is copied from the caller's cell positions as given; they are not checked against the sheet
// here.
void TDrawing::AddImage(std::vector<uint8_t> Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                        TQurAnchorType Anchor, const TSheetMetrics* Metrics) {
  UseEmptyPicture(Data, DataType);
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
  // A property table: four entries of 6 bytes, a 2-byte id and a 4-byte value, followed by the
  // bytes of the name. The 4 in the header word 0x0043 is that number of entries and has to change
  // with them.
  std::vector<uint8_t> opt = {0x04, 0x41};
  auto put32 = [&opt](uint32_t v) {
    for (int i = 0; i < 4; ++i) opt.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(blip->BStorePos);
  opt.insert(opt.end(), {0x05, 0xC1});
  // Length of the name in bytes with its closing zero: a name of 4 characters takes 2 * 4 + 2 = 10
  // bytes. It must agree with what is appended after the entries below.
  put32(static_cast<uint32_t>(2 * name.size() + 2));
  opt.insert(opt.end(), {0xBF, 0x01});
  put32(0x10000);
  opt.insert(opt.end(), {0xBF, 0x03});
  put32(0x80000);
  for (char16_t c : name) opt.insert(opt.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  opt.insert(opt.end(), {0, 0});
  auto* o = static_cast<TEscherOPTRecord*>(shape->AddChild(NewEscherRecord(0x0043, MsofbtOPT, opt, shape.get(), cache, groupCache)));
  o->BlipPtr = {blip};
  // Where the picture number stands in the options: right after the 2-byte id of the first entry.
  // AssignDrawing writes a new number at this place.
  o->BlipPos = {2};
  o->FShapeName = name;
  // The anchor type decides how the shape follows the cells later: with 0 each corner moves on its
  // own, with 2 the shape moves as a whole, with 3 it stays where it is.
  const uint16_t flag = Anchor == at_MoveAndResize ? 0 : Anchor == at_MoveAndDontResize ? 2 : 3;
  const std::vector<uint8_t> anchor =
      AnchorBytes({int32_t{flag}, Properties.Col1, Properties.dx1, Properties.Row1, Properties.dy1, Properties.Col2,
                   Properties.dx2, Properties.Row2, Properties.dy2});
  auto* anchorRec = static_cast<TEscherClientAnchorRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientAnchor, anchor, shape.get(), cache, groupCache)));
  if (Metrics != nullptr) SaveCoords(*anchorRec, *Metrics);
  auto* data = static_cast<TEscherClientDataRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientData, {}, shape.get(), cache, groupCache)));
  data->ClientData = TObjClientData::CreateEmptyImg(cache->MaxObjId);
  // The Blip list is what DrawingCount and the picture indexes go by; without this line the new
  // picture could not be reached by index.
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

// An index is a place in the Blip list, so it holds only until a picture before it is removed.
TEscherOPTRecord* TDrawing::Drawing(int32_t Index) const {
  CheckIndex(Index);
  return FRecordCache->Blip[static_cast<size_t>(Index)];
}

std::u16string TDrawing::GetDrawingName(int32_t Index) const { return Drawing(Index)->FShapeName; }

// A picture whose options are not directly in a shape with an anchor gives a default anchor and
// raises nothing; a bad index does raise.
TClientAnchor TDrawing::GetAnchor(int32_t Index) const {
  auto* sp = dynamic_cast<TEscherSpContainerRecord*>(Drawing(Index)->FParent);
  if (sp == nullptr || sp->ClientAnchor == nullptr) return TClientAnchor();
  return sp->ClientAnchor->Anchor();
}

// Works for options that name exactly one stored picture; none, several or an unresolved one is
// refused.
void TDrawing::GetDrawingFromStream(int32_t Index, std::vector<uint8_t>& Data, TXlsImgTypes& DataType) const {
  const TEscherOPTRecord* opt = Drawing(Index);
  if (opt->BlipPtr.size() != 1 || opt->BlipPtr[0] == nullptr) RaiseMsg(msg::ErrChangingEscher);
  // Set before the call, because the message below reads it after a failure: the kind of metafile
  // is added just when SaveGraphicToStream got far enough to tell.
  DataType = xli_Unknown;
  // The message says which picture, and what kind: the catalogue's metafile
  // text names WMF for an EMF too.
  auto where = [&](const Exception& e) {
    std::u16string w = u"picture " + Utf8ToUtf16(std::to_string(Index + 1));
    if (DataType == xli_Emf) w += u" (an EMF metafile)";
    else if (DataType == xli_Wmf) w += u" (a WMF metafile)";
    return w + u": " + e.Message();
  };
  // Both handlers throw anew with the longer message but keep the type of the exception. The
  // derived type has to be caught first, or callers waiting for EExcelException would get a plain
  // Exception.
  try {
    SaveGraphicToStream(*opt->BlipPtr[0], Data, DataType);
  } catch (const EExcelException& e) {
    throw EExcelException(where(e));
  } catch (const Exception& e) {
    throw Exception(where(e));
  }
}

// Client data without an id of its own reports 0, so ask for ids from 1 up. When an id occurs
// twice, the first in the cache's order is returned.
TEscherClientDataRecord* TDrawing::FindObjId(int32_t ObjId) const {
  if (FRecordCache == nullptr) return nullptr;
  for (TEscherClientDataRecord* c : FRecordCache->Obj)
    if (c->ClientData != nullptr && c->ClientData->GetId() == ObjId) return c;
  return nullptr;
}

// --- Releasing pictures -------------------------------------------------------------

void TDrawingGroup::ReleaseImg(TEscherBSERecord* aEntry) {
  // An entry whose last use is gone is just noted here. Deleting it at once would renumber the
  // store in the middle of an edit, and the same picture may be taken again before the edit is
  // over. PurgeReleased has to follow when the edit is done.
  if (aEntry != nullptr && aEntry->Release() == 0) FReleased.push_back(aEntry);
}

void TDrawingGroup::PurgeReleased() {
  TEscherContainerRecord* store = FRecordCache.BStore;
  if (FReleased.empty() || store == nullptr) {
    FReleased.clear();
    return;
  }
  std::unordered_set<const TEscherRecord*> gone;
  // The count is looked at again, since an entry may have found a new user after it was noted. The
  // set also takes care of an entry noted twice.
  for (TEscherBSERecord* b : FReleased)
    if (b->Uses == 0) gone.insert(b);
  FReleased.clear();
  if (gone.empty()) return;
  // The index must lose its pointers before the store destroys the entries, or a later AddImg
  // could return an entry that is gone.
  for (auto it = FPictureIndex.begin(); it != FPictureIndex.end();)
    it = gone.count(it->second) != 0 ? FPictureIndex.erase(it) : std::next(it);
  store->RemoveChildren([&gone](const TEscherRecord* r) { return gone.count(r) != 0; });
  FBreaks.DropLayout();
  // The entries behind a removed one move up: without the second of four, the former 3 and 4
  // become 2 and 3.
  NumberEntries();
}

// --- Sheet measures -------------------------------------------------------------------

namespace {

// The last row and column of a BIFF8 sheet, counted from 0: 65,536 rows and 256 columns.
constexpr int32_t kLastRow = 65535;
constexpr int32_t kLastCol = 255;

// Halves to even, as everywhere in anchors.
int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

uint16_t Clamp16(int64_t v, int64_t lo, int64_t hi) { return static_cast<uint16_t>(std::clamp(v, lo, hi)); }

}  // namespace

// Holds running sums, so that a position is one lookup and the reverse a binary search. Widths of
// 64 and 80 give column starts 0, 64 and 144. Columns without a given width count as 0 wide, while
// rows beyond the given heights take the default height. Negative sizes count as 0, which keeps
// the sums in ascending order as the searches need.
TSheetMetrics::TSheetMetrics(const std::vector<int32_t>& ColWidths, const std::vector<int32_t>& RowHeights,
                             int32_t DefRowHeight)
    : FDefRowHeight(std::max(DefRowHeight, 0)) {
  // One element more than there are columns, so that the end of the last column can be read as the
  // start of the one after it.
  FColStart.assign(kLastCol + 2, 0);
  for (int32_t c = 0; c <= kLastCol; ++c) {
    const int32_t w = static_cast<size_t>(c) < ColWidths.size() ? std::max(ColWidths[static_cast<size_t>(c)], 0) : 0;
    FColStart[static_cast<size_t>(c) + 1] = FColStart[static_cast<size_t>(c)] + w;
  }
  const size_t n = std::min<size_t>(RowHeights.size(), kLastRow + 1);
  FRowStart.assign(n + 1, 0);
  for (size_t r = 0; r < n; ++r) FRowStart[r + 1] = FRowStart[r] + std::max(RowHeights[r], 0);
}

// Rows past the stored ones are reckoned, not stored. With heights 20 and 30 and a default of 15,
// row 4 starts at 50 + (4 - 2) * 15 = 80.
int64_t TSheetMetrics::RowStart(int64_t r) const {
  const int64_t n = static_cast<int64_t>(FRowStart.size()) - 1;
  if (r <= n) return FRowStart[static_cast<size_t>(r)];
  return FRowStart.back() + (r - n) * FDefRowHeight;
}

// Dx counts 1024ths of the column's own width: in a column that starts at 64 and is 80 wide, a Dx
// of 512 gives 64 + 40 = 104. Columns past the last are taken as the last.
int64_t TSheetMetrics::X(uint16_t Col, uint16_t Dx) const {
  const int32_t c = std::min<int32_t>(Col, kLastCol);
  return ColStart(c) + RoundEven(static_cast<double>(Dx) * static_cast<double>(ColStart(c + 1) - ColStart(c)) / 1024.0);
}

// As for X, but a vertical offset counts 255ths of the row's height.
int64_t TSheetMetrics::Y(uint16_t Row, uint16_t Dy) const {
  return RowStart(Row) + RoundEven(static_cast<double>(Dy) * static_cast<double>(RowStart(int64_t{Row} + 1) - RowStart(Row)) / 255.0);
}

void TSheetMetrics::ColFromX(int64_t x, uint16_t& Col, uint16_t& Dx) const {
  if (x < 0) {
    Col = 0;
    Dx = 0;
    return;
  }
  // The last column that starts at or before x, which is then not 0 wide.
  auto it = std::upper_bound(FColStart.begin(), FColStart.begin() + kLastCol + 1, x);
  // With starts 0, 64 and 144, x = 104 finds 144 as the first start beyond it, so c is 1 and Dx is
  // 40 / 80 * 1024 = 512. The search leaves out the end of the last column, so c is at most 255;
  // an x beyond the sheet is held there by the clamp.
  const int32_t c = static_cast<int32_t>(it - FColStart.begin()) - 1;
  const int64_t w = ColStart(c + 1) - ColStart(c);
  Col = static_cast<uint16_t>(c);
  Dx = w <= 0 ? 0 : Clamp16(RoundEven(static_cast<double>(x - ColStart(c)) / static_cast<double>(w) * 1024.0), 0, 1024);
}

void TSheetMetrics::RowFromY(int64_t y, uint16_t& Row, uint16_t& Dy) const {
  if (y < 0) {
    Row = 0;
    Dy = 0;
    return;
  }
  // Rows with a given height are searched, those below them found by division. With heights 20 and
  // 30 and a default of 15, y = 85 gives row 2 + 35 / 15 = 4, which starts at 80, and Dy = 5 / 15
  // * 255 = 85. A default height of 0 stops at the first row after the stored ones, where Dy is 0.
  int64_t r;
  if (y < FRowStart.back()) {
    r = (std::upper_bound(FRowStart.begin(), FRowStart.end(), y) - FRowStart.begin()) - 1;
  } else {
    const int64_t n = static_cast<int64_t>(FRowStart.size()) - 1;
    r = FDefRowHeight > 0 ? n + (y - FRowStart.back()) / FDefRowHeight : n;
  }
  r = std::min<int64_t>(r, kLastRow);
  const int64_t h = RowStart(r + 1) - RowStart(r);
  Row = static_cast<uint16_t>(r);
  Dy = h <= 0 ? 0 : Clamp16(RoundEven(static_cast<double>(y - RowStart(r)) / static_cast<double>(h) * 255.0), 0, 255);
}

// --- Pictures changed in place --------------------------------------------------------

TEscherContainerRecord* TDrawing::TopShape(const TEscherRecord* aRecord) const {
  // Climbs to the ancestor that hangs directly under the patriarch, so a record inside a group
  // gives the outermost group. Removing or copying that one takes the group along as a whole. The
  // climb starts at the parent: a top shape passed in itself gives null, as does a record outside
  // the patriarch.
  const TEscherContainerRecord* patriarch = FRecordCache != nullptr ? FRecordCache->Patriarch : nullptr;
  if (patriarch == nullptr || aRecord == nullptr) return nullptr;
  for (TEscherContainerRecord* p = aRecord->FParent; p != nullptr; p = p->FParent)
    if (p->FParent == patriarch) return p;
  return nullptr;
}

// A picture without an anchor is left alone without an error. Without Metrics the saved rectangle
// stays as it was and no longer matches the new anchor.
void TDrawing::SetAnchor(int32_t Index, const TClientAnchor& Anchor, const TSheetMetrics* Metrics) {
  auto* sp = dynamic_cast<TEscherSpContainerRecord*>(Drawing(Index)->FParent);
  if (sp == nullptr || sp->ClientAnchor == nullptr) return;
  sp->ClientAnchor->SetAnchor(Anchor);
  if (Metrics != nullptr) SaveCoords(*sp->ClientAnchor, *Metrics);
  FBreaks.DropLayout();
}

void TDrawing::AssignDrawing(int32_t Index, std::vector<uint8_t> Data, TXlsImgTypes DataType) {
  TEscherOPTRecord* opt = Drawing(Index);
  if (opt->BlipPtr.size() != 1 || opt->BlipPtr[0] == nullptr || FDrawingGroup == nullptr)
    RaiseMsg(msg::ErrChangingEscher);
  UseEmptyPicture(Data, DataType);
  TEscherBSERecord* old = opt->BlipPtr[0];
  // The new picture is taken before the old one is released. If conversion fails the old one is
  // still in place, and if both are the same picture its count goes up before it comes down and
  // the entry survives.
  TEscherBSERecord* entry = FDrawingGroup->AddImg(Data, DataType);
  opt->BlipPtr[0] = entry;
  FDrawingGroup->ReleaseImg(old);
  // Has to come before the number is written, as the purge can shift it. Replacing the second of
  // three pictures, used once, puts the new one at 4; when the old entry goes, it becomes 3. The
  // options keep their size, so the drawing's layout still holds.
  FDrawingGroup->PurgeReleased();
  // The reference is written from the entry's place at save; in memory too.
  SetLongWord(opt->Data.data(), opt->BlipPos[0], entry->BStorePos);
}

void TDrawing::DeleteImage(int32_t Index) {
  // The top shape is removed, so a picture inside a group takes the whole group with it.
  TEscherContainerRecord* top = TopShape(Drawing(Index));
  if (top == nullptr) RaiseMsg(msg::ErrChangingEscher);
  RemoveShapes({top});
}

// Takes whole top shapes out. Their subtrees are walked first, to release pictures, lower the
// shape count and gather the shape ids; then rules and cache entries go, and the records
// themselves last. The order matters, as the caches and the rules refer to records that must not
// be destroyed before these are cleaned.
void TDrawing::RemoveShapes(const std::vector<TEscherContainerRecord*>& Shapes) {
  if (Shapes.empty() || FRecordCache == nullptr || FRecordCache->Patriarch == nullptr) return;
  TEscherDwgCache& cache = *FRecordCache;
  std::unordered_set<const TEscherRecord*> gone;
  std::vector<uint32_t> goneIds;
  // Containers nest no deeper than MaxEscherDepth, so the walk is bounded.
  std::vector<const TEscherRecord*> todo(Shapes.begin(), Shapes.end());
  while (!todo.empty()) {
    const TEscherRecord* r = todo.back();
    todo.pop_back();
    // A record met twice, such as a shape listed twice, is handled once; otherwise its pictures
    // and its shape count would be given back twice.
    if (!gone.insert(r).second) continue;
    if (auto* c = dynamic_cast<const TEscherContainerRecord*>(r))
      for (const auto& child : c->FContainedRecords) todo.push_back(child.get());
    if (auto* o = dynamic_cast<const TEscherOPTRecord*>(r))
      for (TEscherBSERecord* b : o->BlipPtr)
        if (FDrawingGroup != nullptr) FDrawingGroup->ReleaseImg(b);
    if (r->Id == MsofbtSp && cache.Dg != nullptr) cache.Dg->DecShapeCount();
    if (auto* sp = dynamic_cast<const TEscherSPRecord*>(r)) goneIds.push_back(sp->ShapeId());
  }
  // The solver's rules name shapes by id: those of shapes gone go too.
  if (cache.Solver != nullptr && !goneIds.empty()) {
    // The rules taken out are held by this vector and destroyed at the end of the block.
    std::vector<std::unique_ptr<TEscherRecord>> rules = cache.Solver->RemoveChildren([&](const TEscherRecord* r) {
      auto* rule = dynamic_cast<TRuleRecord*>(const_cast<TEscherRecord*>(r));
      if (rule == nullptr) return false;
      bool drop = false;
      // DeleteRef stands before the || so that it runs for each id, even after one has already
      // marked the rule to go.
      for (uint32_t id : goneIds) drop = rule->DeleteRef(id) || drop;
      return drop;
    });
  }
  auto isGone = [&gone](const TEscherRecord* r) { return gone.count(r) != 0; };
  // The lists hold raw pointers, so they are cleaned by address while the records still exist.
  std::erase_if(cache.Anchor, isGone);
  std::erase_if(cache.Shape, isGone);
  std::erase_if(cache.Obj, isGone);
  std::erase_if(cache.Blip, isGone);
  // The shapes leave the tree here and are destroyed by the clear that follows, when the cache
  // lists no longer name them.
  std::vector<std::unique_ptr<TEscherRecord>> removed = cache.Patriarch->RemoveChildren(isGone);
  removed.clear();
  if (FDrawingGroup != nullptr) FDrawingGroup->PurgeReleased();
  FBreaks.DropLayout();
}

// Gives back what the drawing took from the group: the uses of its pictures, its drawing id and
// its shape count. This reads the tree and its cache, so it comes before Clear. The purge comes
// after it, when no option record of this drawing is left pointing at an entry about to be
// destroyed.
void TDrawing::ReleaseFromGroup() {
  if (FDgContainer != nullptr && FRecordCache != nullptr && FDrawingGroup != nullptr) {
    for (TEscherOPTRecord* o : FRecordCache->Blip)
      for (TEscherBSERecord* b : o->BlipPtr) FDrawingGroup->ReleaseImg(b);
    TEscherDggRecord* dgg = FDrawingGroup->RecordCache()->Dgg;
    if (dgg != nullptr && FRecordCache->Dg != nullptr)
      dgg->FreeDrawing(FRecordCache->Dg->Instance(), FRecordCache->Dg->ShapeCount());
  }
  Clear();
  if (FDrawingGroup != nullptr) FDrawingGroup->PurgeReleased();
}

// --- Anchors following rows and columns -----------------------------------------------

namespace {

// One corner coordinate at or after aPos moves by aCount, kept in aPos..aMax; one
// that was inside a deleted block lands on its first row (column) with no offset.
void MoveCorner(uint16_t& v, uint16_t& d, int32_t aPos, int32_t aCount, int32_t aMax) {
  // Deleting 3 rows at row 5 (aCount -3): row 10 becomes 7 and keeps its offset, row 6 would
  // become 3 and lands on row 5 with offset 0, and row 4 stays. Inserting 2 rows at row 5 makes
  // row 5 row 7.
  if (aCount == 0 || v < aPos) return;
  if (int32_t{v} + aCount < aPos) d = 0;
  v = Clamp16(int64_t{v} + aCount, aPos, aMax);
}

// Types 1 and 2: the shape moves as a whole when its first corner moves.
void MoveWhole(uint16_t& v1, uint16_t& d1, uint16_t& v2, int32_t aPos, int32_t aCount, int32_t aMax) {
  if (aCount == 0 || v1 < aPos) return;
  // The second corner follows by the distance the first one really went. With rows 7 to 9 and 5
  // rows deleted at row 5, the first corner is held at 5, a move of -2, so the second goes to 7
  // and the shape keeps its span. A shape that starts above the change stays, even if it reaches
  // into it.
  const int32_t old = v1;
  MoveCorner(v1, d1, aPos, aCount, aMax);
  v2 = Clamp16(int64_t{v2} + (int32_t{v1} - old), v1, aMax);
}

void RestoreCoords(TEscherClientAnchorRecord& aAnchor, const TSheetMetrics& m) {
  // Without a saved rectangle there is nothing to go back to, so the anchor stays as the cells
  // left it.
  if (!aAnchor.HasSaveRect) return;
  TClientAnchor a = aAnchor.Anchor();
  TAbsoluteAnchorRect& s = aAnchor.SaveRect;
  switch (aAnchor.AnchorType()) {
    case 1:
    case 2: {
      // The first corner is trusted to its cell and the size comes from the saved rectangle. A
      // shape saved from 0 to 100 whose cell now starts at 20 gets its second corner at 120. The
      // rectangle is then moved along, so that the next restore starts from the new place. The
      // measures have to be those of the sheet after the change.
      const int64_t x1 = m.X(a.Col1, a.Dx1), y1 = m.Y(a.Row1, a.Dy1);
      const int64_t w = int64_t{s.x2} - s.x1, h = int64_t{s.y2} - s.y1;
      m.ColFromX(x1 + w, a.Col2, a.Dx2);
      m.RowFromY(y1 + h, a.Row2, a.Dy2);
      s = {static_cast<int32_t>(x1), static_cast<int32_t>(x1 + w), static_cast<int32_t>(y1), static_cast<int32_t>(y1 + h)};
      break;
    }
    // Both corners go back to their saved places, whatever cells now lie there. The saved
    // rectangle does not change.
    case 3:
      m.ColFromX(s.x1, a.Col1, a.Dx1);
      m.RowFromY(s.y1, a.Row1, a.Dy1);
      m.ColFromX(s.x2, a.Col2, a.Dx2);
      m.RowFromY(s.y2, a.Row2, a.Dy2);
      break;
    default:
      return;
  }
  aAnchor.SetAnchor(a);
}

// Looks at the shape's direct children only, so a comment object nested in a group does not make
// the group a comment.
bool IsComment(const TEscherContainerRecord& aShape) {
  for (const auto& r : aShape.FContainedRecords)
    if (auto* c = dynamic_cast<const TEscherClientDataRecord*>(r.get()))
      if (auto* obj = dynamic_cast<const TObjClientData*>(c->ClientData.get()); obj != nullptr && obj->ObjType() == 0x19)
        return true;
  return false;
}

}  // namespace

// A negative count deletes. Nothing moves unless the change is on this drawing's own sheet, which
// is the case when SheetInfo names the same sheet twice. With Metrics, types 1 to 3 are afterwards
// put back to their saved size or place; without, they keep what the cell moves gave them.
void TDrawing::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                        const TSheetInfo& SheetInfo, const TSheetMetrics* Metrics) {
  if (FRecordCache == nullptr || SheetInfo.FormulaSheet != SheetInfo.InsSheet || SheetInfo.InsSheet < 0) return;
  for (TEscherClientAnchorRecord* r : FRecordCache->Anchor) {
    if (r->Data.size() < 18) continue;
    TClientAnchor a = r->Anchor();
    switch (r->AnchorType()) {
      // The corners move apart from each other, so rows inserted between them stretch the shape
      // and rows deleted there shrink it.
      case 0:
        MoveCorner(a.Row1, a.Dy1, aRowPos, aRowCount, kLastRow);
        MoveCorner(a.Row2, a.Dy2, aRowPos, aRowCount, kLastRow);
        MoveCorner(a.Col1, a.Dx1, aColPos, aColCount, kLastCol);
        MoveCorner(a.Col2, a.Dx2, aColPos, aColCount, kLastCol);
        break;
      case 1:
      case 2:
        MoveWhole(a.Row1, a.Dy1, a.Row2, aRowPos, aRowCount, kLastRow);
        MoveWhole(a.Col1, a.Dx1, a.Col2, aColPos, aColCount, kLastCol);
        break;
      default:
        break;
    }
    r->SetAnchor(a);
    if (Metrics != nullptr) RestoreCoords(*r, *Metrics);
  }
  FBreaks.DropLayout();
}

// Finds the top shapes to copy with rows or columns First to Last: those anchored with type 0 or 2
// that lie wholly inside. For 4 to 8, a shape on rows 5 to 8 is taken and one on 5 to 9 is not.
// Drop-downs made by AddAutoFilterButton have type 1 and stay behind. OLE objects are refused
// here, before anything is copied.
std::vector<TEscherContainerRecord*> TDrawing::CopySources(int32_t First, int32_t Last, bool UseCols) const {
  const TEscherDwgCache& cache = *FRecordCache;
  if (cache.Patriarch == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  std::vector<TEscherContainerRecord*> sources;
  for (TEscherClientAnchorRecord* r : cache.Anchor) {
    if (r->Data.size() < 18) continue;
    const uint16_t type = r->AnchorType();
    if (type != 0 && type != 2) continue;
    const TClientAnchor a = r->Anchor();
    const int32_t lo = UseCols ? a.Col1 : a.Row1, hi = UseCols ? a.Col2 : a.Row2;
    if (lo < First || hi > Last) continue;
    TEscherContainerRecord* top = TopShape(r);
    // A comment box is copied with its note, by the notes.
    if (top != nullptr && !IsComment(*top) && std::find(sources.begin(), sources.end(), top) == sources.end())
      sources.push_back(top);
  }
  // An embedded OLE object cannot be copied.
  for (TEscherContainerRecord* src : sources)
    if (HoldsOleObject(*src)) RaiseMsg(msg::ErrCantCopyOle);
  return sources;
}

// Must run when the shapes of one copied block are all made, since a rule can name several of them
// and needs the new id of each.
void TDrawing::CopyRules(const std::unordered_map<uint32_t, uint32_t>& CopiedIds) {
  TEscherDwgCache& cache = *FRecordCache;
  TEscherSolverContainerRecord* solver = cache.Solver;
  if (solver == nullptr || CopiedIds.empty()) return;
  // The rules of the copied shapes, named by the copies' ids (a shape that was
  // not copied keeps its own), each with a rule id of its own.
  std::vector<const TRuleRecord*> rules;
  // The rules are gathered before the first copy is added: AddChild makes the solver longer, and
  // the loop would otherwise meet the copies too.
  for (size_t i = 0; i < solver->Count(); ++i)
    if (auto* rule = dynamic_cast<const TRuleRecord*>((*solver)[i]); rule != nullptr && CopiedIds.count(rule->OwnShape()))
      rules.push_back(rule);
  // The id map reaches the rules' CopyTo through the cache. It is emptied again below, so that the
  // next shape copy starts with none.
  cache.CopiedIds = CopiedIds;
  for (const TRuleRecord* rule : rules) {
    std::unique_ptr<TEscherRecord> copy = rule->CopyTo(&cache, solver);
    auto* r = static_cast<TRuleRecord*>(copy.get());
    if (r->Data.size() >= 4) SetLongWord(r->Data.data(), 0, ++solver->MaxRuleId);
    solver->AddChild(std::move(copy));
  }
  cache.CopiedIds.clear();
}

// A trial run that changes nothing: it raises the errors that copying or deleting would raise, so
// a caller can ask before it alters the sheet. For a copy, CopySources is called for its refusals
// and its result is dropped; for a deletion, the test is the one DeleteRowsOrCols makes.
void TDrawing::CheckReshape(int32_t FirstRow, int32_t LastRow, int32_t RowCount, int32_t FirstCol, int32_t LastCol,
                            int32_t ColCount, bool Deleting) const {
  if (FDgContainer == nullptr || FRecordCache == nullptr || FRecordCache->Anchor.empty()) return;
  if (!Deleting) {
    if (RowCount > 0 && LastRow >= FirstRow) CopySources(FirstRow, LastRow, false);
    if (ColCount > 0 && LastCol >= FirstCol) CopySources(FirstCol, LastCol, true);
    return;
  }
  for (const TEscherClientAnchorRecord* r : FRecordCache->Anchor) {
    if (r->Data.size() < 18 || r->AnchorType() != 0) continue;
    const TClientAnchor a = r->Anchor();
    const bool inRows = RowCount > 0 && a.Row1 >= FirstRow && a.Row2 <= FirstRow + RowCount - 1;
    const bool inCols = ColCount > 0 && a.Col1 >= FirstCol && a.Col2 <= FirstCol + ColCount - 1;
    if ((inRows || inCols) && TopShape(r) == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  }
}

// The sources are gathered once, before the loops, because each copy adds its anchors to the list
// they are found in. For each copy of the block the shapes are copied, given new object ids and
// moved, and then the rules between them are copied.
void TDrawing::CopyShapes(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                          const TSheetMetrics* Metrics) {
  TEscherDwgCache& cache = *FRecordCache;
  // The copies land outside the block, so the shapes to copy are the same for each.
  const std::vector<TEscherContainerRecord*> sources = CopySources(First, Last, UseCols);
  if (sources.empty()) return;
  TEscherContainerRecord* patriarch = cache.Patriarch;
  const int32_t max = UseCols ? kLastCol : kLastRow;
  for (int32_t k = 0; k < aCount; ++k) {
    // Distance from the source to copy k. For the block 2 to 4 and Dest 10, the second copy (k =
    // 1) has 10 + 3 - 2 = 11, so row 2 goes to row 13.
    const int32_t offset = Dest + k * (Last - First + 1) - First;
    std::unordered_map<uint32_t, uint32_t> copiedIds;  // of this copy of the block
    for (TEscherContainerRecord* src : sources) {
      // Copying appends to these lists, so what lies from these marks on belongs to the copy. They
      // serve both to undo a failed copy and to find the anchors and objects that need changing.
      const size_t anchors = cache.Anchor.size(), objs = cache.Obj.size(), shapes = cache.Shape.size(),
                   blips = cache.Blip.size();
      src->ClearCopiedTo();
      std::unique_ptr<TEscherRecord> copy;
      try {
        copy = src->CopyTo(&cache, patriarch);
      } catch (...) {
        // The half-made copy is gone with its records: the caches forget them,
        // the shape counts drop back. Pictures it took stay counted, which
        // keeps them stored, never lost.
        for (size_t i = shapes; i < cache.Shape.size(); ++i)
          if (cache.Dg != nullptr) cache.Dg->DecShapeCount();
        cache.Anchor.resize(anchors);
        cache.Obj.resize(objs);
        cache.Shape.resize(shapes);
        cache.Blip.resize(blips);
        cache.CopiedIds.clear();
        throw;
      }
      // Collected over the sources of this block, so that a rule between two copied shapes can
      // name both copies.
      copiedIds.insert(cache.CopiedIds.begin(), cache.CopiedIds.end());
      cache.CopiedIds.clear();
      for (size_t i = objs; i < cache.Obj.size(); ++i)
        if (cache.Obj[i]->ClientData != nullptr) cache.Obj[i]->ClientData->ArrangeId(cache.MaxObjId);
      for (size_t i = anchors; i < cache.Anchor.size(); ++i) {
        TEscherClientAnchorRecord* r = cache.Anchor[i];
        TClientAnchor a = r->Anchor();
        uint16_t& v1 = UseCols ? a.Col1 : a.Row1;
        uint16_t& v2 = UseCols ? a.Col2 : a.Row2;
        // Kept on the sheet: a copy that would reach past the last row or column ends on it.
        v1 = Clamp16(int64_t{v1} + offset, 0, max);
        v2 = Clamp16(int64_t{v2} + offset, 0, max);
        r->SetAnchor(a);
        if (Metrics != nullptr) SaveCoords(*r, *Metrics);
      }
      patriarch->AddChild(std::move(copy));
    }
    CopyRules(copiedIds);
  }
  cache.SortShapes();
  FBreaks.DropLayout();
}

// Room is made first, so that the copies land in empty cells, and shapes below or to the right are
// already out of the way. Rows are copied before columns.
void TDrawing::InsertAndCopyRowsAndCols(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t RowCount,
                                        int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t ColCount,
                                        const TSheetInfo& SheetInfo, const TSheetMetrics* Metrics) {
  if (FDgContainer == nullptr || FRecordCache == nullptr || FRecordCache->Anchor.empty()) return;
  const int32_t h = LastRow - FirstRow + 1, w = LastCol - FirstCol + 1;
  const int32_t rows = RowCount > 0 && h > 0 ? RowCount * h : 0, cols = ColCount > 0 && w > 0 ? ColCount * w : 0;
  ArrangeInsertRowsAndCols(DestRow, rows, DestCol, cols, SheetInfo, Metrics);
  if (rows > 0) {
    // A block at or after the destination was itself pushed on by the insertion. With block 10 to
    // 12, DestRow 5 and 2 copies, 6 rows go in and the source is now found at row 16.
    const int32_t first = FirstRow >= DestRow ? FirstRow + rows : FirstRow;
    CopyShapes(first, first + h - 1, DestRow, RowCount, false, Metrics);
  }
  if (cols > 0) {
    const int32_t first = FirstCol >= DestCol ? FirstCol + cols : FirstCol;
    CopyShapes(first, first + w - 1, DestCol, ColCount, true, Metrics);
  }
}

// Shapes inside the deleted cells are removed before the anchors move. Afterwards their corners
// would be squeezed onto the first row or column behind the gap, and could not be told from shapes
// that belong there.
void TDrawing::DeleteRowsOrCols(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo,
                                const TSheetMetrics* Metrics) {
  if (FRecordCache == nullptr || aCount <= 0) return;
  std::vector<TEscherContainerRecord*> gone;
  for (TEscherClientAnchorRecord* r : FRecordCache->Anchor) {
    if (r->Data.size() < 18 || r->AnchorType() != 0) continue;
    const TClientAnchor a = r->Anchor();
    const int32_t lo = UseCols ? a.Col1 : a.Row1, hi = UseCols ? a.Col2 : a.Row2;
    // Only type 0 shapes wholly inside go: for aPos 5 and aCount 3, those within 5 to 7. Comment
    // boxes are left to the code that removes the notes, through RemoveCommentShapes.
    if (lo < aPos || hi > aPos + aCount - 1) continue;
    TEscherContainerRecord* top = TopShape(r);
    if (top == nullptr) RaiseMsg(msg::ErrLoadingEscher);
    if (!IsComment(*top)) gone.push_back(top);
  }
  RemoveShapes(gone);
  if (UseCols) ArrangeInsertRowsAndCols(0, 0, aPos, -aCount, SheetInfo, Metrics);
  else ArrangeInsertRowsAndCols(aPos, -aCount, 0, 0, SheetInfo, Metrics);
}

bool TDrawing::HasAbsoluteAnchors() const {
  if (FRecordCache == nullptr) return false;
  // Type 0 hangs on cells at both corners and RestoreCoords leaves it alone, so a drawing with no
  // other type needs no saving and restoring of coordinates.
  for (const TEscherClientAnchorRecord* r : FRecordCache->Anchor)
    if (r->AnchorType() != 0) return true;
  return false;
}

// The first half of a pair: call it with the old measures before rows or columns change size, and
// RestoreObjectCoords with the new ones afterwards.
void TDrawing::SaveObjectCoords(const TSheetMetrics& Metrics) {
  if (FRecordCache == nullptr) return;
  for (TEscherClientAnchorRecord* r : FRecordCache->Anchor)
    if (r->Data.size() >= 18 && r->AnchorType() != 0) SaveCoords(*r, Metrics);
}

void TDrawing::RestoreObjectCoords(const TSheetMetrics& Metrics) {
  if (FRecordCache == nullptr) return;
  for (TEscherClientAnchorRecord* r : FRecordCache->Anchor)
    if (r->Data.size() >= 18) RestoreCoords(*r, Metrics);
  FBreaks.DropLayout();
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
  // Has to be declared before the shape it watches. On a failure the shape is then destroyed first
  // and the lists are cut right after it, before anything can use them.
  explicit TCacheGuard(TEscherDwgCache& aCache)
      : FCache(aCache),
        FAnchor(aCache.Anchor.size()),
        FShape(aCache.Shape.size()),
        FObj(aCache.Obj.size()),
        FBlip(aCache.Blip.size()) {}
  ~TCacheGuard() {
    if (FDone) return;
    // The smaller of the two sizes, as resizing a list that has become shorter would fill it up
    // with null pointers.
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
    // Goes downwards so that the lowest free id ends up at the back, where it is taken first. Id 0
    // is not offered, since it stands for client data without an id.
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

// Builds the parts of a comment box in a shape of its own: the shape record, options, anchor, note
// object and text box, then places it. The returned record belongs to the drawing's tree and goes
// with its shape, so a caller must not delete it.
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
  // Type 3, so rows and columns that move do not carry the box along; its place is up to the
  // caller's coordinates.
  const std::vector<uint8_t> anchor = AnchorBytes({3, Properties.Col1, Properties.dx1, Properties.Row1, Properties.dy1,
                                                    Properties.Col2, Properties.dx2, Properties.Row2, Properties.dy2});
  shape->AddChild(NewEscherRecord(0x0000, MsofbtClientAnchor, anchor, shape.get(), cache, groupCache));
  auto* data = static_cast<TEscherClientDataRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientData, {}, shape.get(), cache, groupCache)));
  // CreateEmptyNote uses the number after the one it is given, so the new id less one is passed:
  // for id 7 it gets 6. The local variable takes the increment, as NextObjId has already brought
  // the cache up to date.
  int32_t id = NextObjId(*cache) - 1;
  data->ClientData = TObjClientData::CreateEmptyNote(id);
  auto* text = static_cast<TEscherClientDataRecord*>(
      shape->AddChild(NewEscherRecord(0x0000, MsofbtClientTextbox, {}, shape.get(), cache, groupCache)));
  text->ClientData = TTXO::CreateFromData();
  patriarch->AddChild(std::move(shape));
  // Once the tree owns the shape the cache entries are valid and must stay, so the guard is
  // dismissed only after AddChild.
  guard.Dismiss();
  cache->ShapesAdded(shapesBefore);
  FBreaks.DropLayout();
  return data;
}

// --- Autofilter drop-downs ---

void TDrawing::AddAutoFilterButton(int32_t Row, int32_t Col, const TSheetMetrics* Metrics) {
  // Relies on AddAutoFilter having checked the group, the patriarch and the drawing record;
  // nothing here tests them for null.
  TEscherContainerRecord* patriarch = FRecordCache->Patriarch;
  TEscherDwgCache* cache = FRecordCache.get();
  TEscherDwgGroupCache* groupCache = FDrawingGroup->RecordCache();
  // Tells the handler below whether the shape record was made. That still works there because the
  // guard, declared outside the try, cuts the lists only after the handler has run.
  const size_t shapes = cache->Shape.size();
  TCacheGuard guard(*cache);
  auto shape = std::make_unique<TEscherSpContainerRecord>(TEscherRecordHeader{0x000F, MsofbtSpContainer, 0}, nullptr,
                                                          cache, groupCache);
  try {
    // A host control shape with an anchor.
    const uint32_t id = cache->Dg->IncMaxShapeId();
    shape->AddChild(NewEscherRecord(0x0C92, MsofbtSp, Le({id, 0xA00}), shape.get(), cache, groupCache));
    // Locked, no text, no fill, no line: Excel draws the arrow itself.
    shape->AddChild(NewEscherRecord(0x0043, MsofbtOPT,
                                    {0x7F, 0x00, 0x04, 0x01, 0x04, 0x01, 0xBF, 0x00, 0x08, 0x00, 0x08, 0x00,
                                     0xFF, 0x01, 0x00, 0x00, 0x08, 0x00, 0xBF, 0x03, 0x00, 0x00, 0x02, 0x00},
                                    shape.get(), cache, groupCache));
    // A button on the last row cannot reach below it.
    auto* anchorRec = static_cast<TEscherClientAnchorRecord*>(shape->AddChild(
        NewEscherRecord(0x0000, MsofbtClientAnchor, AnchorBytes({1, Col, 0, Row, 0, Col + 1, 0, std::min(Row + 1, Max_Rows), 0}),
                        shape.get(), cache, groupCache)));
    if (Metrics != nullptr) SaveCoords(*anchorRec, *Metrics);
    auto* data = static_cast<TEscherClientDataRecord*>(
        shape->AddChild(NewEscherRecord(0x0000, MsofbtClientData, {}, shape.get(), cache, groupCache)));
    int32_t objId = NextObjId(*cache) - 1;
    data->ClientData = TObjClientData::CreateEmptyAutoFilter(objId);
    patriarch->AddChild(std::move(shape));
  } catch (...) {
    // The shape id taken goes back with the shape.
    if (cache->Shape.size() > shapes) cache->Dg->DecShapeCount();
    throw;
  }
  guard.Dismiss();
}

// All buttons or none: if one fails, those made before it are removed and the error goes on. An
// empty range, Col2 below Col1, does nothing and raises nothing.
void TDrawing::AddAutoFilter(int32_t Row, int32_t Col1, int32_t Col2, const TSheetMetrics* Metrics) {
  if (Col2 < Col1) return;
  if (Row < 0 || Row > Max_Rows || Col1 < 0 || Col2 > Max_Columns) RaiseMsg(msg::ErrChangingEscher);
  if (FDrawingGroup == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  FDrawingGroup->EnsureDwgGroup();
  if (FDgContainer == nullptr) CreateBasicDrawingInfo();
  if (FRecordCache->Patriarch == nullptr || FRecordCache->Dg == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  // Buttons are added at the end of the patriarch, so the children from this index on are the ones
  // this call made.
  const size_t first = FRecordCache->Patriarch->FContainedRecords.size(), shapesBefore = FRecordCache->Shape.size();
  try {
    for (int32_t c = Col1; c <= Col2; ++c) AddAutoFilterButton(Row, c, Metrics);
  } catch (...) {
    // The buttons already made go too.
    std::vector<TEscherContainerRecord*> made;
    const auto& children = FRecordCache->Patriarch->FContainedRecords;
    for (size_t i = first; i < children.size(); ++i)
      made.push_back(static_cast<TEscherContainerRecord*>(children[i].get()));
    RemoveShapes(made);
    throw;
  }
  FRecordCache->ShapesAdded(shapesBefore);
  FBreaks.DropLayout();
}

std::vector<TEscherContainerRecord*> TDrawing::AutoFilterShapes() const {
  std::vector<TEscherContainerRecord*> buttons;
  if (FRecordCache == nullptr) return buttons;
  for (const TEscherClientDataRecord* d : FRecordCache->Obj) {
    const auto* obj = dynamic_cast<const TObjClientData*>(d->ClientData.get());
    if (obj == nullptr || !obj->Get_IsAutoFilter()) continue;
    if (TEscherContainerRecord* top = TopShape(d); top != nullptr) buttons.push_back(top);
  }
  return buttons;
}

void TDrawing::ReplaceAutoFilter(int32_t Row, int32_t Col1, int32_t Col2, const TSheetMetrics* Metrics) {
  // The old buttons are listed before new ones exist, or the new ones would be listed and removed
  // too. They go last, so a failure while adding leaves the former filter as it was. With an empty
  // range the old ones are just removed.
  const std::vector<TEscherContainerRecord*> old = AutoFilterShapes();
  AddAutoFilter(Row, Col1, Col2, Metrics);
  RemoveShapes(old);
}

TTXO* TDrawing::TextBoxOf(const TEscherRecord* aRecord) {
  // The text box record is a sibling of the given one, inside the same shape, so the search goes
  // through the parent's direct children. Null when the shape has no text box with TXO data.
  const TEscherContainerRecord* shape = aRecord != nullptr ? aRecord->FParent : nullptr;
  if (shape == nullptr) return nullptr;
  for (const auto& r : shape->FContainedRecords)
    if (r->Id == MsofbtClientTextbox)
      if (auto* box = dynamic_cast<TEscherClientDataRecord*>(r.get()))
        if (auto* txo = dynamic_cast<TTXO*>(box->ClientData.get())) return txo;
  return nullptr;
}

// Copies the whole top shape that holds aData and returns the copy's counterpart of aData, found
// through the CopiedTo link that CopyTo leaves behind. Links from an earlier copy are cleared
// first, so the result cannot point into an older one.
TEscherClientDataRecord* TDrawing::CopyShape(const TEscherClientDataRecord* aData, int32_t RowOfs, int32_t ColOfs) {
  TEscherRecord* root = TopShape(aData);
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
      // Objects with an id get a fresh one, as a note finds its box by it. Data that reports 0,
      // such as a text box, has none to replace.
      if (c->ClientData->GetId() != 0) c->ClientData->SetId(static_cast<uint16_t>(NextObjId(cache)));
    }
    if (auto* a = dynamic_cast<TEscherClientAnchorRecord*>(r); a != nullptr && a->Data.size() >= 18) {
      uint8_t* d = a->Data.data();
      // In the 18 bytes the type comes first, then column, offset, row and offset for each corner.
      // So the columns stand at 2 and 10 and the rows at 6 and 14. The offsets within the cells
      // are kept.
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

void TDrawing::RemoveCommentShapes(const std::vector<TEscherClientDataRecord*>& aData) {
  if (FRecordCache == nullptr || aData.empty()) return;
  if (FRecordCache->Patriarch == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  // Only shapes still in the drawing: another step may have removed one already.
  const std::unordered_set<const TEscherRecord*> live(FRecordCache->Obj.begin(), FRecordCache->Obj.end());
  std::unordered_set<TEscherContainerRecord*> seen;
  std::vector<TEscherContainerRecord*> roots;
  for (const TEscherClientDataRecord* d : aData) {
    // Checked by address before d is used in any other way, as a record that has already been
    // removed may no longer be read.
    if (live.count(d) == 0) continue;
    TEscherContainerRecord* root = TopShape(d);
    if (root == nullptr) RaiseMsg(msg::ErrLoadingEscher);
    // Two records can lie under one top shape, for instance in a group; it is listed once.
    if (seen.insert(root).second) roots.push_back(root);
  }
  RemoveShapes(roots);
}

}  // namespace rowvault

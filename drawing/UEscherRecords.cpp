/*
 * Reads a drawing's bytes into a tree of records, edits and copies that tree, and writes it back
 * in two passes. A container puts together each child's header, has the factory make the child,
 * and passes it bytes until it is complete. Constructors enter records in the drawing's or
 * workbook's cache, while AfterCreate does the work that needs the finished bytes. Editing and
 * numbering keep TotalDataSize and LoadedDataSize in step up to the root, since saving refuses a
 * record whose two sizes differ. SplitRecords must run before SaveToStream, and both walk the tree
 * in the same order, so that the planned breaks fall where the bytes are written.
 */
#include "drawing/UEscherRecords.h"

#include <algorithm>
#include <cstring>

#include "drawing/UEscherOtherRecords.h"
#include "drawing/UXlsClientData.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

// --- Caches -------------------------------------------------------------------------

void TEscherDwgCache::SortShapes() {
  // Stable, so shapes with equal ids keep the order they were added in, and FindShape returns the
  // first of them.
  std::stable_sort(Shape.begin(), Shape.end(),
                   [](const TEscherSPRecord* a, const TEscherSPRecord* b) { return a->ShapeId() < b->ShapeId(); });
}

// The shapes before aFrom are taken to be sorted already and are not checked. With ids 1025 and
// 1026 in place, appending 1027 returns early, while appending 1024 sorts the whole list.
void TEscherDwgCache::ShapesAdded(size_t aFrom) {
  auto less = [](const TEscherSPRecord* a, const TEscherSPRecord* b) { return a->ShapeId() < b->ShapeId(); };
  const auto from = Shape.begin() + static_cast<std::ptrdiff_t>(std::min(aFrom, Shape.size()));
  // With nothing before the new shapes, or no new shapes, there is no border to compare. An id
  // equal to the last old one still counts as in order.
  const bool afterLast = from == Shape.begin() || from == Shape.end() || !less(*from, *(from - 1));
  if (afterLast && std::is_sorted(from, Shape.end(), less)) return;
  SortShapes();
}

// A binary search: it misses shapes if Shape is not in id order, so SortShapes or ShapesAdded must
// have run after the last change of ids.
TEscherSPRecord* TEscherDwgCache::FindShape(uint32_t aShapeId) const {
  auto it = std::lower_bound(Shape.begin(), Shape.end(), aShapeId,
                             [](const TEscherSPRecord* a, uint32_t id) { return a->ShapeId() < id; });
  return it != Shape.end() && (*it)->ShapeId() == aShapeId ? *it : nullptr;
}

// --- TEscherRecord ------------------------------------------------------------------

TEscherRecord::TEscherRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                             TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : FParent(aParent),
      DwgCache(aDwgCache),
      DwgGroupCache(aDwgGroupCache),
      Pre(aHeader.Pre),
      Id(aHeader.Id),
      TotalDataSize(aHeader.Size) {}

TEscherRecord::~TEscherRecord() = default;

// A record of size 0 counts as loaded from the start. More bytes loaded than the header announced
// means the size bookkeeping has gone wrong, so that raises rather than returning false.
bool TEscherRecord::Loaded() const {
  if (LoadedDataSize > TotalDataSize) RaiseMsg(msg::ErrLogical);
  return LoadedDataSize == TotalDataSize;
}

// The root has depth 0. FParent must already be set, which is why a container can test its depth
// in its own constructor.
int32_t TEscherRecord::Depth() const {
  int32_t d = 0;
  for (const TEscherRecord* p = FParent; p != nullptr; p = p->FParent) ++d;
  return d;
}

// Reached when a client record arrives but the last record of the tree is of a kind that takes
// none. The drawing is then refused.
void TEscherRecord::AssignClientData(std::unique_ptr<TBaseClientData> /*ClientData*/) {
  RaiseMsg(msg::ErrLoadingEscher);
}

// Plans n more bytes. NextPos is the number of bytes already used in the current BIFF record, and
// RealSize the running size of the output, BIFF headers included.
void TEscherRecord::IncNextPos(int32_t& NextPos, int64_t& RealSize, int64_t n, TBreakList& BreakList) {
  if (NextPos > 8224) RaiseMsg(msg::ErrLogical);
  int64_t pos = NextPos + n;
  RealSize += n;
  // Each turn fills one BIFF record and opens a CONTINUE, whose own header costs 4 bytes. With a
  // limit of 8224, NextPos 8220 and n 8, pos is 8228: 4 bytes move to the CONTINUE and RealSize
  // grows by 12. A record filled exactly to the limit opens no CONTINUE, so no empty one is
  // planned.
  while (pos > BreakList.Limit()) {
    const int32_t full = BreakList.Limit();
    pos -= full;
    RealSize += 4;
    BreakList.NewPiece(xlr_CONTINUE, full, false);
  }
  NextPos = static_cast<int32_t>(pos);
}

// Plans the 8 header bytes; data records and containers then add what follows them.
void TEscherRecord::SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList, int32_t& NextDwg) {
  if (!Loaded()) RaiseMsg(msg::ErrEscherNotLoaded);
  // A positive NextDwg is the BIFF id a client atom left for whichever record comes next in the
  // tree. That record starts a new BIFF record, at the cost of a 4-byte header, and resets the
  // value so that it is used once.
  if (NextDwg > 0) {
    BreakList.NewPiece(static_cast<uint16_t>(NextDwg), NextPos, true);
    RealSize += 4;
    NextPos = 0;
    NextDwg = -1;
  }
  IncNextPos(NextPos, RealSize, 8, BreakList);
}

// aPre is passed in because a container may write an instance other than the one it loaded. The
// size written leaves out these 8 bytes, as it does in the loaded header.
void TEscherRecord::SaveHeader(TOle2File& DataStream, TBreakList& BreakList, uint16_t aPre) const {
  if (!Loaded()) RaiseMsg(msg::ErrEscherNotLoaded);
  uint8_t h[8];
  SetWord(h, 0, aPre);
  SetWord(h, 2, Id);
  SetLongWord(h, 4, TotalDataSize);
  BreakList.Write(DataStream, h, 8);
}

void TEscherRecord::SaveToStream(TOle2File& DataStream, TBreakList& BreakList) {
  SaveHeader(DataStream, BreakList, Pre);
}

// --- Factory ------------------------------------------------------------------------

std::unique_ptr<TEscherRecord> CreateEscherRecord(const TEscherRecordHeader& h, TEscherContainerRecord* p,
                                                  TEscherDwgCache* c, TEscherDwgGroupCache* g) {
  // The version nibble decides between container and data record before the id is looked at, so
  // one id can give either kind. The casts in the copying code rely on this split.
  if (TEscherRecord::IsContainer(h.Pre)) {
    switch (h.Id) {
      case MsofbtBstoreContainer: return std::make_unique<TEscherBStoreRecord>(h, p, c, g);
      case MsofbtSpgrContainer: return std::make_unique<TEscherSpgrContainerRecord>(h, p, c, g);
      case MsofbtSpContainer: return std::make_unique<TEscherSpContainerRecord>(h, p, c, g);
      case MsofbtSolverContainer: return std::make_unique<TEscherSolverContainerRecord>(h, p, c, g);
      // A container without a role of its own still has its children parsed, so records inside it
      // reach the caches too.
      default: return std::make_unique<TEscherContainerRecord>(h, p, c, g);
    }
  }
  switch (h.Id) {
    case MsofbtDgg: return std::make_unique<TEscherDggRecord>(h, p, c, g);
    case MsofbtBSE: return std::make_unique<TEscherBSERecord>(h, p, c, g);
    case MsofbtDg: return std::make_unique<TEscherDgRecord>(h, p, c, g);
    case MsofbtSp: return std::make_unique<TEscherSPRecord>(h, p, c, g);
    case MsofbtOPT: return std::make_unique<TEscherOPTRecord>(h, p, c, g);
    case MsofbtClientTextbox:
    case MsofbtClientData: return std::make_unique<TEscherClientDataRecord>(h, p, c, g);
    case MsofbtClientAnchor: return std::make_unique<TEscherClientAnchorRecord>(h, p, c, g);
    case MsofbtConnectorRule: return std::make_unique<TEscherConnectorRuleRecord>(h, p, c, g);
    // A drawing with this rule is refused with an error; it does not fall through to the plain
    // data record below.
    case MsofbtAlignRule: RaiseMsg(msg::ErrNotImplementedRecord, {std::u16string(u"Align Rule")});
    case MsofbtArcRule: return std::make_unique<TEscherArcRuleRecord>(h, p, c, g);
    case MsofbtCalloutRule: return std::make_unique<TEscherCalloutRuleRecord>(h, p, c, g);
    case MsofbtSplitMenuColors: return std::make_unique<TEscherSplitMenuRecord>(h, p, c, g);
    // Unknown records keep their bytes as they are and are written back unchanged.
    default: return std::make_unique<TEscherDataRecord>(h, p, c, g);
  }
}

// --- TEscherDataRecord --------------------------------------------------------------

void TEscherDataRecord::Load(TEscherReader& aReader) {
  // Takes the smaller of what the reader holds and what the record still lacks, so a long record
  // fills up over several calls and bytes of the next record stay in the reader. A record of 100
  // bytes with 60 loaded takes 40, even if 500 are left.
  const size_t n = std::min<size_t>(aReader.Left(), TotalDataSize - Data.size());
  Data.insert(Data.end(), aReader.Data + aReader.Pos, aReader.Data + aReader.Pos + n);
  aReader.Pos += n;
  LoadedDataSize = static_cast<uint32_t>(Data.size());
}

void TEscherDataRecord::SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList, int32_t& NextDwg) {
  TEscherRecord::SplitRecords(NextPos, RealSize, BreakList, NextDwg);
  // The body may run over several BIFF records; IncNextPos opens a CONTINUE for each one it fills.
  IncNextPos(NextPos, RealSize, static_cast<int64_t>(Data.size()), BreakList);
}

// aData must hold Data.size() bytes, since that is the length the first pass planned for.
void TEscherDataRecord::SaveData(TOle2File& DataStream, TBreakList& BreakList, const uint8_t* aData) const {
  SaveHeader(DataStream, BreakList, Pre);
  BreakList.Write(DataStream, aData, Data.size());
}

void TEscherDataRecord::SaveToStream(TOle2File& DataStream, TBreakList& BreakList) {
  SaveData(DataStream, BreakList, Data.data());
}

// The same header leads the factory to the same type, which makes the casts here and in the
// overrides hold. The constructor enters the copy in the new drawing's cache, but AfterCreate is
// not run on it, so an override must copy whatever AfterCreate worked out.
std::unique_ptr<TEscherRecord> TEscherDataRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                           TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = CreateEscherRecord(Header(), aNewParent, aNewDwgCache, DwgGroupCache);
  auto* d = static_cast<TEscherDataRecord*>(r.get());
  d->Data = Data;
  d->LoadedDataSize = LoadedDataSize;
  // Set on the source although the method is const: the field is mutable, and does not own the
  // copy.
  CopiedTo = r.get();
  return r;
}

// --- TEscherContainerRecord ---------------------------------------------------------

TEscherContainerRecord::TEscherContainerRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                               TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  // Tested before a child is read, so a deeply nested file stops here and not in a recursive walk.
  // Containers at depths 0 to 63 are accepted, and one at 64 raises.
  if (Depth() >= MaxEscherDepth) RaiseMsg(msg::ErrLoadingEscher);
}

// Looks at direct children only and returns the first match, or null.
TEscherRecord* TEscherContainerRecord::FindRec(uint16_t aId) const {
  for (const auto& r : FContainedRecords)
    if (r->Id == aId) return r.get();
  return nullptr;
}

// The growth is the child's whole size with its header: a child with 24 bytes of data adds 32 to
// this container and to each one above. Both sizes grow together so that Loaded() stays true and
// the tree can still be saved.
TEscherRecord* TEscherContainerRecord::AddChild(std::unique_ptr<TEscherRecord> aRecord) {
  const int64_t n = aRecord->TotalSizeNoSplit();
  for (TEscherRecord* p = this; p != nullptr; p = p->FParent) {
    // The sum is made in 64 bits, because the size field of a record has 32 and would wrap.
    if (uint64_t{p->TotalDataSize} + static_cast<uint64_t>(n) > 0xFFFFFFFFu) RaiseMsg(msg::ErrChangingEscher);
    p->TotalDataSize += static_cast<uint32_t>(n);
    p->LoadedDataSize += static_cast<uint32_t>(n);
  }
  aRecord->FParent = this;
  FContainedRecords.push_back(std::move(aRecord));
  return FContainedRecords.back().get();
}

// The caller gets ownership of the removed records. Their entries in the drawing's caches are left
// alone here, so the caller has to drop those pointers before the records die.
std::vector<std::unique_ptr<TEscherRecord>> TEscherContainerRecord::RemoveChildren(
    const std::function<bool(const TEscherRecord*)>& aGone) {
  std::vector<std::unique_ptr<TEscherRecord>> gone;
  uint64_t n = 0;
  size_t kept = 0;
  for (auto& r : FContainedRecords) {
    if (aGone(r.get())) {
      n += static_cast<uint64_t>(r->TotalSizeNoSplit());
      // Cut off from the tree, so that later size changes inside the removed record do not climb
      // into its former containers.
      r->FParent = nullptr;
      gone.push_back(std::move(r));
    } else {
      // Kept children slide down over the gaps in their old order. The slots left at the end are
      // then empty and are cut off by the resize.
      if (&FContainedRecords[kept] != &r) FContainedRecords[kept] = std::move(r);
      ++kept;
    }
  }
  FContainedRecords.resize(kept);
  for (TEscherRecord* p = this; p != nullptr; p = p->FParent) {
    // Limited to the present size so that the unsigned subtraction cannot wrap.
    p->TotalDataSize -= static_cast<uint32_t>(std::min<uint64_t>(n, p->TotalDataSize));
    p->LoadedDataSize -= static_cast<uint32_t>(std::min<uint64_t>(n, p->LoadedDataSize));
  }
  return gone;
}

std::unique_ptr<TEscherRecord> NewEscherRecord(uint16_t aPre, uint16_t aId, const std::vector<uint8_t>& aData,
                                               TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                                               TEscherDwgGroupCache* aDwgGroupCache) {
  const bool container = TEscherRecord::IsContainer(aPre);
  // A new container starts at size 0 whatever aData holds, and grows through AddChild. AfterCreate
  // is not called for either kind.
  const TEscherRecordHeader h{aPre, aId, container ? 0u : static_cast<uint32_t>(aData.size())};
  std::unique_ptr<TEscherRecord> r = CreateEscherRecord(h, aParent, aDwgCache, aDwgGroupCache);
  if (!container) {
    auto* d = static_cast<TEscherDataRecord*>(r.get());
    d->Data = aData;
    d->LoadedDataSize = h.Size;
  }
  return r;
}

// Can stop at any byte and go on at the next call: the state is the last child, finished or not,
// and the pending header bytes. LoadedDataSize counts finished children only, so a half-read child
// keeps the container unloaded.
void TEscherContainerRecord::Load(TEscherReader& aReader) {
  while (!Loaded() && aReader.Left() > 0) {
    TEscherRecord* last = FContainedRecords.empty() ? nullptr : FContainedRecords.back().get();
    if (last == nullptr || last->Loaded()) {
      // A header may be cut by the end of a BIFF record: it is put together here.
      const size_t n = std::min<size_t>(aReader.Left(), 8u - FPendingCount);
      std::memcpy(FPendingHeader + FPendingCount, aReader.Data + aReader.Pos, n);
      aReader.Pos += n;
      FPendingCount = static_cast<uint8_t>(FPendingCount + n);
      // With 5 header bytes at the end of one BIFF record, they wait in FPendingHeader, and the
      // next call copies the other 3.
      if (FPendingCount < 8) return;
      FPendingCount = 0;
      const TEscherRecordHeader h{GetWord(FPendingHeader, 0), GetWord(FPendingHeader, 2),
                                  GetLongWord(FPendingHeader, 4)};
      // A child may not run past its container.
      if (8 + uint64_t{h.Size} > uint64_t{TotalDataSize} - LoadedDataSize) RaiseMsg(msg::ErrLoadingEscher);
      // Put in the tree before its data is read, so that the next call finds it as the last child
      // and goes on filling it.
      FContainedRecords.push_back(CreateEscherRecord(h, this, DwgCache, DwgGroupCache));
      last = FContainedRecords.back().get();
    }
    // Called even when the header used up the reader's bytes, so that a child of size 0 is counted
    // at once and does not wait for a call that may not come.
    last->Load(aReader);
    if (last->Loaded()) {
      // The child's header is counted here too: a child with 16 bytes of data adds 24. Its
      // AfterCreate then runs with its bytes complete, and before that of this container.
      LoadedDataSize += static_cast<uint32_t>(last->TotalSizeNoSplit());
      last->AfterCreate();
    }
  }
}

// Added up from the children. For a loaded container this equals TotalDataSize + 8.
int64_t TEscherContainerRecord::TotalSizeNoSplit() const {
  int64_t n = 8;
  for (const auto& r : FContainedRecords) n += r->TotalSizeNoSplit();
  return n;
}

void TEscherContainerRecord::SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList,
                                          int32_t& NextDwg) {
  TEscherRecord::SplitRecords(NextPos, RealSize, BreakList, NextDwg);
  // NextDwg is shared by reference across the whole walk, so a break asked for by the last record
  // of one container is made by the first record after it, in whatever container that is.
  for (const auto& r : FContainedRecords) r->SplitRecords(NextPos, RealSize, BreakList, NextDwg);
}

void TEscherContainerRecord::SaveToStream(TOle2File& DataStream, TBreakList& BreakList) {
  SaveHeader(DataStream, BreakList, PreToSave());
  for (const auto& r : FContainedRecords) r->SaveToStream(DataStream, BreakList);
}

// Follows the last child at each level, which leads to the record read most recently.
// AssignClientData takes the same path, so the client record reaches the atom that asked for it.
bool TEscherContainerRecord::WaitingClientData(uint16_t& ClientRecordId) const {
  return !FContainedRecords.empty() && FContainedRecords.back()->WaitingClientData(ClientRecordId);
}

void TEscherContainerRecord::AssignClientData(std::unique_ptr<TBaseClientData> ClientData) {
  if (FContainedRecords.empty()) RaiseMsg(msg::ErrLoadingEscher);
  FContainedRecords.back()->AssignClientData(std::move(ClientData));
}

std::unique_ptr<TEscherRecord> TEscherContainerRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                                TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = CreateEscherRecord(Header(), aNewParent, aNewDwgCache, DwgGroupCache);
  // A root container some writer gave a version other than 0xF is still one.
  if (dynamic_cast<TEscherContainerRecord*>(r.get()) == nullptr)
    r = std::make_unique<TEscherContainerRecord>(Header(), aNewParent, aNewDwgCache, DwgGroupCache);
  auto* c = static_cast<TEscherContainerRecord*>(r.get());
  CopiedTo = c;
  // The header brings the full size and this line the loaded one, so the children are pushed
  // directly: AddChild would count their sizes a second time.
  c->LoadedDataSize = LoadedDataSize;
  c->FContainedRecords.reserve(FContainedRecords.size());
  // File order matters. A copied shape takes its id from the new drawing's Dg, so that record must
  // be copied before the shapes are.
  for (const auto& child : FContainedRecords) c->FContainedRecords.push_back(child->CopyTo(aNewDwgCache, c));
  return r;
}

void TEscherContainerRecord::ClearCopiedTo() {
  CopiedTo = nullptr;
  for (const auto& r : FContainedRecords) r->ClearCopiedTo();
}

// --- Containers with a role -----------------------------------------------------------

TEscherBStoreRecord::TEscherBStoreRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                         TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherContainerRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  // A store made without a group cache stays unregistered. With one, a second store is refused,
  // because picture references are positions in a single store.
  if (aDwgGroupCache == nullptr) return;
  if (aDwgGroupCache->BStore != nullptr) RaiseMsg(msg::ErrBStoreDuplicated);
  aDwgGroupCache->BStore = this;
}

// Reads the cache, which must therefore outlive the tree. The test keeps a store from clearing the
// pointer to a different one.
TEscherBStoreRecord::~TEscherBStoreRecord() {
  if (DwgGroupCache != nullptr && DwgGroupCache->BStore == this) DwgGroupCache->BStore = nullptr;
}

TEscherBSERecord* TEscherBStoreRecord::Find(const TEscherBSERecord& aEntry) const {
  // Children that are not picture entries are skipped; among equal entries the first wins.
  for (const auto& r : FContainedRecords) {
    auto* b = dynamic_cast<TEscherBSERecord*>(r.get());
    if (b != nullptr && b->SameAs(aEntry)) return b;
  }
  return nullptr;
}

TEscherSpgrContainerRecord::TEscherSpgrContainerRecord(const TEscherRecordHeader& aHeader,
                                                       TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                                                       TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherContainerRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  // A parent is constructed before its children, so in a drawing the first group container made is
  // the outermost one, and nested groups leave the pointer alone.
  if (aDwgCache != nullptr && aDwgCache->Patriarch == nullptr) aDwgCache->Patriarch = this;
}

TEscherSolverContainerRecord::TEscherSolverContainerRecord(const TEscherRecordHeader& aHeader,
                                                           TEscherContainerRecord* aParent,
                                                           TEscherDwgCache* aDwgCache,
                                                           TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherContainerRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  if (aDwgCache == nullptr) return;
  // One solver container per drawing; a second one is refused.
  if (aDwgCache->Solver != nullptr) RaiseMsg(msg::ErrSolverDuplicated);
  aDwgCache->Solver = this;
}

// Waits until the container is complete, because rule ids are read from rules that have all their
// bytes.
void TEscherSolverContainerRecord::AfterCreate() {
  for (const auto& r : FContainedRecords)
    if (auto* rule = dynamic_cast<TRuleRecord*>(r.get())) MaxRuleId = std::max(MaxRuleId, rule->RuleId());
}

uint16_t TEscherSolverContainerRecord::PreToSave() const {
  // The version nibble stays and the number of children goes in the 12 bits above it, capped at
  // 4095. Three rules under version 0xF give 0x3F.
  return static_cast<uint16_t>((Pre & 0xF) | (std::min<size_t>(FContainedRecords.size(), 0xFFF) << 4));
}

// --- TEscherDggRecord ---------------------------------------------------------------

TEscherDggRecord::TEscherDggRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                   TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherDataRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  if (aDwgGroupCache == nullptr) return;
  // One record numbers the shapes of all drawings in the workbook, so a second is refused.
  if (aDwgGroupCache->Dgg != nullptr) RaiseMsg(msg::ErrDggDuplicated);
  aDwgGroupCache->Dgg = this;
}

TEscherDggRecord::~TEscherDggRecord() {
  if (DwgGroupCache != nullptr && DwgGroupCache->Dgg == this) DwgGroupCache->Dgg = nullptr;
}

// A field beyond the data reads as 0, and SetField ignores a write there, so a short record is
// neither overrun nor extended.
uint32_t TEscherDggRecord::GetField(size_t aOfs) const {
  return aOfs + 4 <= Data.size() ? GetLongWord(Data.data(), aOfs) : 0;
}

void TEscherDggRecord::SetField(size_t aOfs, uint32_t aValue) {
  if (aOfs + 4 <= Data.size()) SetLongWord(Data.data(), aOfs, aValue);
}

// Finds or adds a free cluster for DgId, marks aCount of its ids as used, and returns its number,
// counted from 1, in Entry.
void TEscherDggRecord::AddNewCluster(uint32_t DgId, uint32_t aCount, size_t& Entry) {
  // Entry k (from 1) sits at 16 + 8 (k - 1) and owns the ids k * 1024 on.
  size_t freeEntry = 0;
  // Goes from the last entry down to the last one DgId owns and keeps the lowest free entry
  // passed, so the drawing's new ids lie above its old ones. With owners 1, 0, 2, 0, drawing 1
  // gets entry 2 and drawing 2 gets entry 4. An owner of 0 marks a free entry.
  for (size_t k = ClusterCount(); k >= 1; --k) {
    const uint32_t owner = GetField(16 + 8 * (k - 1));
    if (owner == 0) freeEntry = k;
    if (owner == DgId) break;
  }
  if (freeEntry == 0) {
    // Entry 0x3FFFFF holds the last ids that fit: 0x3FFFFF * 1024 + 1023 is 0xFFFFFFFF. One entry
    // more would wrap to 0.
    if (ClusterCount() >= 0x3FFFFF) RaiseMsg(msg::ErrChangingEscher);
    Data.resize(Data.size() + 8, 0);
    TotalDataSize = LoadedDataSize = static_cast<uint32_t>(Data.size());
    // The record grew by one 8-byte entry, so the containers above it must grow as well, or their
    // saved sizes would be wrong.
    for (TEscherRecord* p = FParent; p != nullptr; p = p->FParent) p->TotalDataSize += 8, p->LoadedDataSize += 8;
    freeEntry = ClusterCount();
    // Raised only when an entry is added; a reused entry is already in the count.
    SetField(4, FIDclCount() + 1);
  }
  SetField(16 + 8 * (freeEntry - 1), DgId);
  SetField(16 + 8 * (freeEntry - 1) + 4, aCount);
  Entry = freeEntry;
}

// The new drawing id is one above the highest in use. The first free entry serves as its cluster,
// or a new one at the end. Entry 3 gives 3072 as the first shape id, with none of its ids used
// yet.
uint32_t TEscherDggRecord::GetNewDgIdAndCluster(uint32_t& DgId) {
  if (!Valid()) RaiseMsg(msg::ErrChangingEscher);
  uint32_t maxId = 0;
  for (size_t k = 1; k <= ClusterCount(); ++k) maxId = std::max(maxId, GetField(16 + 8 * (k - 1)));
  DgId = maxId + 1;
  size_t entry = 0;
  for (size_t k = 1; k <= ClusterCount() && entry == 0; ++k)
    if (GetField(16 + 8 * (k - 1)) == 0) entry = k;
  if (entry == 0) AddNewCluster(DgId, 0, entry);
  SetField(16 + 8 * (entry - 1), DgId);
  SetField(16 + 8 * (entry - 1) + 4, 0);
  SetField(12, DwgSaved() + 1);
  return static_cast<uint32_t>(entry * 1024);
}

void TEscherDggRecord::FreeDrawing(uint32_t DgId, uint32_t aShapes) {
  // An id of 0 would match the free entries and still lower the drawing count, so it is turned
  // away.
  if (!Valid() || DgId == 0) return;
  for (size_t k = 1; k <= ClusterCount(); ++k)
    if (GetField(16 + 8 * (k - 1)) == DgId) {
      SetField(16 + 8 * (k - 1), 0);
      SetField(16 + 8 * (k - 1) + 4, 0);
    }
  if (DwgSaved() > 0) SetField(12, DwgSaved() - 1);
  // Takes off no more than the count holds, so it stops at 0 and does not wrap.
  SetField(8, ShapesSaved() - std::min(ShapesSaved(), aShapes));
}

void TEscherDggRecord::DecShapeCount() {
  if (ShapesSaved() > 0) SetField(8, ShapesSaved() - 1);
}

uint32_t TEscherDggRecord::AddImage(uint32_t DgId, uint32_t LastImageId) {
  if (!Valid()) RaiseMsg(msg::ErrChangingEscher);
  // The last id tells its cluster: 2050 lies in entry 2. If that entry belongs to the drawing and
  // has 3 ids used, the new id is 2 * 1024 + 3 = 2051. An id below 1024 gives entry 0, which does
  // not exist, and leads to a new cluster.
  const size_t k = LastImageId / 1024;
  uint32_t id;
  if (k >= 1 && k <= ClusterCount() && GetField(16 + 8 * (k - 1)) == DgId && GetField(16 + 8 * (k - 1) + 4) < 1024) {
    const uint32_t used = GetField(16 + 8 * (k - 1) + 4);
    id = static_cast<uint32_t>(k * 1024 + used);
    SetField(16 + 8 * (k - 1) + 4, used + 1);
  } else {
    size_t entry = 0;
    // The last cluster is full, missing or owned by another drawing. The new one starts with a
    // count of 1, as its first id is given out right here.
    AddNewCluster(DgId, 1, entry);
    id = static_cast<uint32_t>(entry * 1024);
  }
  SetField(8, ShapesSaved() + 1);
  // Kept at least one above each id given out here, and never lowered.
  SetField(0, std::max(MaxSpId(), id + 1));
  return id;
}

// --- TEscherDgRecord ----------------------------------------------------------------

TEscherDgRecord::TEscherDgRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                 TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherDataRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  if (aDwgCache == nullptr) return;
  if (aDwgCache->Dg != nullptr) RaiseMsg(msg::ErrDgDuplicated);
  aDwgCache->Dg = this;
}

TEscherDgRecord::~TEscherDgRecord() {
  if (DwgCache != nullptr && DwgCache->Dg == this) DwgCache->Dg = nullptr;
}

// The record's first long is the number of shapes and the second the last shape id. The instance
// is the drawing id, which must match the owner in the cluster table for the current cluster to be
// used on.
uint32_t TEscherDgRecord::IncMaxShapeId() {
  TEscherDggRecord* dgg = DwgGroupCache != nullptr ? DwgGroupCache->Dgg : nullptr;
  if (dgg == nullptr || Data.size() < 8) RaiseMsg(msg::ErrChangingEscher);
  SetLongWord(Data.data(), 0, GetLongWord(Data.data(), 0) + 1);
  const uint32_t id = dgg->AddImage(Instance(), GetLongWord(Data.data(), 4));
  SetLongWord(Data.data(), 4, id);
  return id;
}

// Lowers the counts of the drawing and of the workbook. The last id and the cluster's used count
// stay, so a later shape does not get the destroyed one's id from that cluster.
void TEscherDgRecord::DecShapeCount() {
  if (Data.size() >= 8 && GetLongWord(Data.data(), 0) > 0) SetLongWord(Data.data(), 0, GetLongWord(Data.data(), 0) - 1);
  if (DwgGroupCache != nullptr && DwgGroupCache->Dgg != nullptr) DwgGroupCache->Dgg->DecShapeCount();
}

std::unique_ptr<TEscherRecord> TEscherDgRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                         TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* dg = static_cast<TEscherDgRecord*>(r.get());
  TEscherDggRecord* dgg = DwgGroupCache != nullptr ? DwgGroupCache->Dgg : nullptr;
  // Without a drawing group to number it, the copy keeps the source's numbers.
  if (dgg != nullptr && dgg->Valid() && dg->Data.size() >= 8) {
    uint32_t dgId = 0;
    const uint32_t first = dgg->GetNewDgIdAndCluster(dgId);
    dg->Pre = static_cast<uint16_t>((dg->Pre & 0xF) | ((dgId & 0xFFF) << 4));
    // The copy starts with no shapes, because each shape copied after it adds itself through
    // IncMaxShapeId.
    SetLongWord(dg->Data.data(), 0, 0);
    // This value only has to lie in the new cluster. For entry 3 it is 3073; AddImage divides it
    // back to 3, finds no ids used, and gives the first shape 3072.
    SetLongWord(dg->Data.data(), 4, first + 1);
  }
  return r;
}

// --- TEscherBSERecord ---------------------------------------------------------------

bool TEscherBSERecord::SameAs(const TEscherBSERecord& o) const {
  // Bytes 2 to 17 are the identifier; the two bytes before it are not compared. An entry too short
  // to hold one equals nothing, not even itself.
  return TotalDataSize == o.TotalDataSize && Data.size() >= 18 && o.Data.size() >= 18 &&
         std::equal(Data.begin() + 2, Data.begin() + 18, o.Data.begin() + 2);
}

// Raises the count in memory and, if the entry is long enough to have it, the one stored at offset
// 24. Release lowers both, each stopping at 0.
void TEscherBSERecord::AddRef() {
  ++Uses;
  if (Data.size() >= 28) SetLongWord(Data.data(), 24, GetLongWord(Data.data(), 24) + 1);
}

// The entry is not removed here: the caller does that when 0 comes back.
uint32_t TEscherBSERecord::Release() {
  if (Uses > 0) --Uses;
  if (Data.size() >= 28 && GetLongWord(Data.data(), 24) > 0)
    SetLongWord(Data.data(), 24, GetLongWord(Data.data(), 24) - 1);
  return Uses;
}

// --- TEscherSPRecord ----------------------------------------------------------------

TEscherSPRecord::TEscherSPRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                 TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherDataRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  // The data is not there yet, so ShapeId() is still 0 and the list is in order of creation. It
  // needs sorting once the ids are known.
  if (aDwgCache != nullptr) aDwgCache->Shape.push_back(this);
  if (auto* sp = dynamic_cast<TEscherSpContainerRecord*>(aParent)) sp->SP = this;
}

uint32_t TEscherSPRecord::ShapeId() const { return Data.size() >= 4 ? GetLongWord(Data.data(), 0) : 0; }

void TEscherSPRecord::SetShapeId(uint32_t v) {
  if (Data.size() >= 4) SetLongWord(Data.data(), 0, v);
}

// The new id comes from the copied Dg, and CopiedIds ties the source's id to it. Without a Dg or a
// valid drawing group, the shape keeps its id and no pair is stored.
std::unique_ptr<TEscherRecord> TEscherSPRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                         TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* sp = static_cast<TEscherSPRecord*>(r.get());
  if (aNewDwgCache != nullptr && aNewDwgCache->Dg != nullptr && sp->Data.size() >= 4 && DwgGroupCache != nullptr &&
      DwgGroupCache->Dgg != nullptr && DwgGroupCache->Dgg->Valid()) {
    const uint32_t id = aNewDwgCache->Dg->IncMaxShapeId();
    aNewDwgCache->CopiedIds[ShapeId()] = id;
    sp->SetShapeId(id);
  }
  return r;
}

// --- TEscherOPTRecord ---------------------------------------------------------------

TEscherOPTRecord::TEscherOPTRecord(const TEscherRecordHeader& aHeader, TEscherContainerRecord* aParent,
                                   TEscherDwgCache* aDwgCache, TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherDataRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  if (auto* sp = dynamic_cast<TEscherSpContainerRecord*>(aParent)) sp->Opt = this;
}

// Reads a table of 6-byte properties, a 2-byte id with flags and a 4-byte value, as many as the
// instance says. The picture store must be loaded before this runs, or the references resolve to
// null.
void TEscherOPTRecord::AfterCreate() {
  // Default properties of the drawing group name no pictures.
  if (DwgCache == nullptr) return;
  const size_t count = Instance();
  if (Data.size() < 6 * count) RaiseMsg(msg::ErrLoadingEscher);
  TEscherContainerRecord* store = DwgGroupCache != nullptr ? DwgGroupCache->BStore : nullptr;
  // Data of complex properties follows the table in table order, and the value is its length. With
  // 2 properties it starts at 12; if the first is complex and 10 bytes long, the next one's data
  // starts at 22.
  size_t complexPos = 6 * count;
  bool hasShapeName = false;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t pid = GetWord(Data.data(), 6 * i);
    const uint32_t value = GetLongWord(Data.data(), 6 * i + 2);
    if ((pid & 0x8000) != 0) {
      // The shape's name; the picture's file name (which new pictures carry) when it has none.
      const uint16_t prop = pid & 0x3FFF;
      if ((prop == 0x0380 || (prop == 0x0105 && !hasShapeName)) && complexPos <= Data.size() &&
          value <= Data.size() - complexPos) {
        // A file name can be replaced by a shape name found later, but not the other way round.
        hasShapeName = prop == 0x0380;
        FShapeName.clear();
        // The name is UTF-16, 2 bytes a character; an odd last byte is left out.
        for (size_t k = 0; k + 1 < value; k += 2) {
          const char16_t ch = static_cast<char16_t>(GetWord(Data.data(), complexPos + k));
          if (ch == 0) break;
          FShapeName += ch;
        }
      }
      // Added for each complex property, read or not, since the lengths before it are the only
      // clue to where the next one's data starts.
      complexPos += value;
    } else if ((pid & 0x4000) != 0) {
      // Picture references count from 1; one that names no entry keeps its bytes.
      TEscherBSERecord* bse = nullptr;
      if (store != nullptr && value >= 1 && value <= store->Count())
        bse = dynamic_cast<TEscherBSERecord*>((*store)[value - 1]);
      // The list of picture shapes takes this record once, however many pictures it names.
      if (BlipPtr.empty()) DwgCache->Blip.push_back(this);
      // AddRef would also raise the count in the entry's bytes, on top of what the file already
      // holds.
      if (bse != nullptr) ++bse->Uses;
      // A null is stored as well, so that BlipPtr and BlipPos stay parallel. The position is that
      // of the value, 2 bytes into the property.
      BlipPtr.push_back(bse);
      BlipPos.push_back(6 * i + 2);
    }
  }
}

// Entries may have moved in the store since loading, so the references are rewritten from
// BStorePos, which must be set before the save. Where it is 0 or the entry is null, the old bytes
// stay. The length does not change, so the planned breaks still hold.
void TEscherOPTRecord::SaveToStream(TOle2File& DataStream, TBreakList& BreakList) {
  for (size_t i = 0; i < BlipPtr.size(); ++i)
    if (BlipPtr[i] != nullptr && BlipPtr[i]->BStorePos != 0) SetLongWord(Data.data(), BlipPos[i], BlipPtr[i]->BStorePos);
  TEscherDataRecord::SaveToStream(DataStream, BreakList);
}

std::unique_ptr<TEscherRecord> TEscherOPTRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                          TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* o = static_cast<TEscherOPTRecord*>(r.get());
  // The copy points at the same store entries as its source, so each one gains a use. These lists
  // and the entry in Blip are set by hand because AfterCreate does not run for a copy.
  o->BlipPtr = BlipPtr;
  o->BlipPos = BlipPos;
  o->FShapeName = FShapeName;
  for (TEscherBSERecord* b : BlipPtr)
    if (b != nullptr) b->AddRef();
  if (!BlipPtr.empty() && aNewDwgCache != nullptr) aNewDwgCache->Blip.push_back(o);
  return r;
}

// --- TEscherClientAnchorRecord ------------------------------------------------------

TEscherClientAnchorRecord::TEscherClientAnchorRecord(const TEscherRecordHeader& aHeader,
                                                     TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                                                     TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherDataRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  if (aDwgCache != nullptr) aDwgCache->Anchor.push_back(this);
  if (auto* sp = dynamic_cast<TEscherSpContainerRecord*>(aParent)) sp->ClientAnchor = this;
}

TClientAnchor TEscherClientAnchorRecord::Anchor() const {
  TClientAnchor a;
  if (Data.size() < 18) return a;
  const uint8_t* d = Data.data();
  a.Flag = GetWord(d, 0);
  a.Col1 = GetWord(d, 2);
  a.Dx1 = GetWord(d, 4);
  a.Row1 = GetWord(d, 6);
  a.Dy1 = GetWord(d, 8);
  a.Col2 = GetWord(d, 10);
  a.Dx2 = GetWord(d, 12);
  a.Row2 = GetWord(d, 14);
  a.Dy2 = GetWord(d, 16);
  return a;
}

// Uses the same offsets as Anchor(), so a change to one layout must be made in both.
void TEscherClientAnchorRecord::SetAnchor(const TClientAnchor& a) {
  if (Data.size() < 18) return;
  uint8_t* d = Data.data();
  SetWord(d, 0, a.Flag);
  SetWord(d, 2, a.Col1);
  SetWord(d, 4, a.Dx1);
  SetWord(d, 6, a.Row1);
  SetWord(d, 8, a.Dy1);
  SetWord(d, 10, a.Col2);
  SetWord(d, 12, a.Dx2);
  SetWord(d, 14, a.Row2);
  SetWord(d, 16, a.Dy2);
}

std::unique_ptr<TEscherRecord> TEscherClientAnchorRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                                   TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* a = static_cast<TEscherClientAnchorRecord*>(r.get());
  // The saved rectangle is not part of the record's bytes, so the base copy does not bring it
  // along.
  a->SaveRect = SaveRect;
  a->HasSaveRect = HasSaveRect;
  return r;
}

// --- TEscherClientDataRecord --------------------------------------------------------

TEscherClientDataRecord::TEscherClientDataRecord(const TEscherRecordHeader& aHeader,
                                                 TEscherContainerRecord* aParent, TEscherDwgCache* aDwgCache,
                                                 TEscherDwgGroupCache* aDwgGroupCache)
    : TEscherDataRecord(aHeader, aParent, aDwgCache, aDwgGroupCache) {
  // Client text boxes share this class but stay out of Obj, which lists client data atoms only.
  if (aDwgCache != nullptr && aHeader.Id == MsofbtClientData) aDwgCache->Obj.push_back(this);
}

// True from the moment the atom is complete until its client record is assigned. The id tells the
// caller which BIFF record to expect: TXO for a text box, OBJ otherwise.
bool TEscherClientDataRecord::WaitingClientData(uint16_t& ClientRecordId) const {
  // The drawing group holds no client records.
  if (DwgCache == nullptr || ClientData != nullptr || !Loaded()) return false;
  ClientRecordId = Id == MsofbtClientTextbox ? xlr_TXO : xlr_OBJ;
  return true;
}

void TEscherClientDataRecord::AssignClientData(std::unique_ptr<TBaseClientData> aClientData) {
  if (ClientData != nullptr || DwgCache == nullptr) RaiseMsg(msg::ErrLoadingEscher);
  // The id is read before the move, which leaves aClientData empty. MaxObjId follows the highest
  // object id seen in the drawing.
  DwgCache->MaxObjId = std::max<int32_t>(DwgCache->MaxObjId, aClientData->GetId());
  ClientData = std::move(aClientData);
}

void TEscherClientDataRecord::SplitRecords(int32_t& NextPos, int64_t& RealSize, TBreakList& BreakList,
                                           int32_t& NextDwg) {
  TEscherDataRecord::SplitRecords(NextPos, RealSize, BreakList, NextDwg);
  // A client record read inside a drawing record, with none of its own after
  // it, is written back the same way: a break here would leave the drawing
  // waiting for an OBJ or TXO that is not there.
  if (DwgCache == nullptr || ClientData == nullptr) return;
  // The client record lies between two drawing records, so it counts in the total size but not in
  // NextPos. The new drawing record is only asked for: if no record follows in the tree, none is
  // opened.
  RealSize += ClientData->TotalSize();
  NextDwg = xlr_MSODRAWING;
}

void TEscherClientDataRecord::SaveToStream(TOle2File& DataStream, TBreakList& BreakList) {
  TEscherDataRecord::SaveToStream(DataStream, BreakList);
  if (DwgCache == nullptr || ClientData == nullptr) return;
  // The client record goes straight to the stream, not through BreakList, so the drawing record
  // before it has to be complete at this point.
  BreakList.CheckAtRecordEnd();
  ClientData->SaveToStream(DataStream);
}

std::unique_ptr<TEscherRecord> TEscherClientDataRecord::DoCopyTo(TEscherDwgCache* aNewDwgCache,
                                                                 TEscherContainerRecord* aNewParent) const {
  std::unique_ptr<TEscherRecord> r = TEscherDataRecord::DoCopyTo(aNewDwgCache, aNewParent);
  auto* c = static_cast<TEscherClientDataRecord*>(r.get());
  if (ClientData != nullptr) c->ClientData = ClientData->CopyTo();
  // The copied object takes its new drawing ids from the workbook's group record, so this step is
  // left out when there is none.
  if (c->ClientData != nullptr && DwgGroupCache != nullptr && DwgGroupCache->Dgg != nullptr)
    c->ClientData->TakeNewDrawingIds(*DwgGroupCache->Dgg);
  // AssignClientData is not used for the copy, so the new drawing's highest object id is brought
  // up to date here.
  if (aNewDwgCache != nullptr && c->ClientData != nullptr)
    aNewDwgCache->MaxObjId = std::max<int32_t>(aNewDwgCache->MaxObjId, c->ClientData->GetId());
  return r;
}

}  // namespace rowvault

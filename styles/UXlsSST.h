// The shared string table of a workbook, and the text cells: LABELSST (an index
// into the table) and the inline-text LABEL and RSTRING.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/UXlsBaseRecords.h"
#include "styles/UXlsStrings.h"

namespace rowvault {

class TCellRecordList;

// Every string lives once in one growing buffer; cells hold the entry's byte
// offset, which stays valid when the buffer moves.
struct TMemSST {
  struct TFree {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  int32_t UsedSize = 0;
  // Grown with realloc: a large block moves by remapping its pages instead of
  // copying them, and bytes past UsedSize are never written, so the unused
  // part of the capacity costs no memory.
  std::unique_ptr<uint8_t[], TFree> Buffer;
  size_t Capacity = 0;
};

// Header in front of each entry's image, read and written byte by byte (no
// alignment). The reference count is 32-bit: one string may be shared by far
// more than 65,535 cells.
inline constexpr int32_t ed_Refs = 0;             // uint32: cells using the entry
inline constexpr int32_t ed_AbsStreamPos = 4;     // uint32: stream position of the string, last save
inline constexpr int32_t ed_PosInTable = 8;       // uint32: index in the table (see TSST)
inline constexpr int32_t ed_RecordStreamPos = 12;  // uint16: offset in its SST/CONTINUE record, last save
inline constexpr int32_t ed_Utf8 = 14;            // uint32: 1 + offset of the UTF-8 form (TSST::Utf8), 0: none yet
inline constexpr int32_t SSTHeaderSize = 18;      // the string's image (16-bit count) follows

// The loaded SST record; its strings move into the TSST and the record is freed.
class TSSTRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  uint32_t TotalCount() const;   // cstTotal
  uint32_t UniqueCount() const;  // cstUnique
};

class TSST {
public:
  TSST() = default;
  TSST(const TSST&) = delete;
  TSST& operator=(const TSST&) = delete;
  friend class TSSTAttacher;

  // Appends the strings of a loaded SST record in file order, unsorted and
  // without merging duplicates, so that loaded cells can attach by index.
  void Load(const TSSTRecord& aSSTRecord);
  // Puts the list in entry order. Saving and Find do it by themselves.
  void Sort();
  // The list index of the entry for s with these runs, with one more reference.
  int64_t AddString(std::u16string_view s, const TRTFRunList& RTFRuns);
  // The same, giving the entry's offset (what a cell keeps).
  int32_t AddStringEntry(std::u16string_view s, const TRTFRunList& RTFRuns);
  // The same for a text without runs.
  int32_t AddStringEntry(std::u16string_view s);
  // Hints for a caller that knows the texts (without runs) it will add next: the
  // lookup's cache misses then overlap the caller's other work. PrefetchSlot
  // fetches the index slot s will probe and gives s's hash; PrefetchEntry(hash),
  // called a little later, fetches the entry that slot points at. PrefetchSlot
  // also remembers the hash for the adds that follow, which try it before
  // hashing the text again. Neither changes the table: a hint that does not
  // fit the add costs a little time, never a wrong entry.
  uint32_t PrefetchSlot(std::u16string_view s) const;
  void PrefetchEntry(uint32_t aHash) const;
  // PrefetchSlot in two halves: the hash of s, from s alone (any thread may
  // take it), and the hint for a text of aSize characters with that hash.
  static uint32_t TextHash(std::u16string_view s) noexcept;
  void PrefetchHashed(uint32_t aHash, size_t aSize) const;
  // In entry order: true and the index of the entry for s, or false and the
  // index where it would be inserted.
  bool Find(std::u16string_view s, const TRTFRunList& RTFRuns, int64_t& Index);
  // Readies the table for up to MaxStrings strings in all, to be added on
  // another thread: the list's room is reserved (not touched) and the index
  // built here. The allocator keeps a pool per thread (glibc), and blocks that
  // the other thread took and freed while growing them would stay in its pool,
  // out of reach of the rest of the program.
  void PrepareAdds(size_t MaxStrings);
  // Drops every entry that no cell uses; nothing while references go uncounted.
  void FixRefs();
  // Set as a load starts, on a cleared workbook. False: loaded cells bind
  // their texts without counting them, for a load that is only read (never
  // saved), which then need not touch each cell's entry; the counts stay
  // short until the next counted load.
  void SetCountLoadedRefs(bool Value) {
    FCountLoadedRefs = Value;
    FRefsCounted = Value;
  }
  void Clear();

  // SST with its CONTINUE records, then EXTSST, at the stream's position.
  void SaveToStream(TOle2File& DataStream);
  int64_t SSTRecordSize();
  int64_t ExtSSTRecordSize() const;
  int64_t TotalSize();

  size_t Count() const { return FList.size(); }
  // The entry offset at list index i.
  int32_t Items(size_t i) const { return FList.at(i); }
  int32_t operator[](size_t i) const { return FList.at(i); }
  uint8_t* GetEntry(int32_t aEntry) { return MemSST.Buffer.get() + aEntry; }
  const uint8_t* GetEntry(int32_t aEntry) const { return MemSST.Buffer.get() + aEntry; }
  const TMemSST& Mem() const { return MemSST; }

  void AddSSTRef(int32_t aEntry);
  void DecSSTRef(int32_t aEntry) noexcept;
  uint32_t SSTRefs(int32_t aEntry) const;
  // The entry's index in the list. Kept current on every change of the list,
  // so after a save it is the index the cells write.
  uint32_t PosInTable(int32_t aEntry) const;
  uint32_t AbsStreamPos(int32_t aEntry) const;
  uint16_t RecordStreamPos(int32_t aEntry) const;
  // Header plus image.
  int32_t SSTLength(int32_t aEntry) const;
  std::u16string GetSSTValue(int32_t Entry, TRTFRunList& RTFRunList) const;
  std::u16string GetSSTValue(int32_t Entry) const;
  // Entry order: shorter entry first, then the images byte by byte.
  int CompareSSTEntry(int32_t aEntry1, int32_t aEntry2) const;

  // The entry's text (without runs) as UTF-8, as Utf16ToUtf8 gives it,
  // zero-terminated. Converted on first use and kept: readers that show a
  // text per cell convert each distinct text once. An entry's image never
  // changes once added, so the form stays right until Clear drops both. The
  // view lasts until the next Utf8 or PrepareUtf8 call, or a change of the table.
  std::string_view Utf8(int32_t aEntry) const;
  // False when the text holds a lone surrogate, which Utf8 shows as U+FFFD.
  bool Utf8Exact(int32_t aEntry) const;
  // Converts every entry in one pass, in buffer order: for a reader that will
  // want (nearly) all of them, and for views that must stay put while it reads.
  void PrepareUtf8() const;
  // Hints for a reader that knows the entries it will want next: fetches the
  // entry's header, and (called later, with the header in) its UTF-8 form.
  void PrefetchHeader(int32_t aEntry) const { __builtin_prefetch(MemSST.Buffer.get() + aEntry); }
  void PrefetchUtf8(int32_t aEntry) const;
  // The image of the entry's string (count, flags, characters, runs), which
  // stays put until the table changes, and what can be read from it alone:
  // any thread may call these while no one changes the table.
  const uint8_t* Image(int32_t aEntry) const { return MemSST.Buffer.get() + aEntry + SSTHeaderSize; }
  // Appends the characters as Utf8 gives them; false when one is a lone surrogate.
  static bool AppendImageUtf8(const uint8_t* aImage, std::string& Out);
  static std::u16string ImageText(const uint8_t* aImage);

private:
  struct TSlot {
    int32_t Entry = -1;
    uint32_t Hash = 0;
  };

  // Builds the entry for s at the end of the buffer without committing it,
  // with its length (header included) and the hash of its image.
  int32_t BuildEntry(std::u16string_view s, const TRTFRunList& RTFRuns, int32_t& aLength, uint32_t& aHash);
  // Reserves the entry for s at the end of the buffer and writes its image
  // (Wide: 16-bit characters); a rich image's hash goes to aRichHash.
  int32_t PlaceImage(std::u16string_view s, const TRTFRunList& RTFRuns, bool Wide, int32_t& aLength,
                     uint32_t* aRichHash = nullptr);
  // The entry whose image is that of s without runs, found through hash aHash;
  // -1 when there is none under that hash.
  int32_t FindPlain(std::u16string_view s, uint32_t aHash) const;
  // The oldest remembered hash for a text of aSize characters.
  bool TakeHint(size_t aSize, uint32_t& aHash) noexcept;
  int32_t ReserveEntry(int64_t aLength);
  // Moves the buffer to one of aSize bytes, asking for large pages if told to.
  void ResizeBuffer(size_t aSize, bool aLargePages);
  int32_t CommitEntry(int32_t aEntry, int32_t aLength, uint32_t aHash);
  void EnsureSorted();
  // PosInTable of every entry; on a sorted list also the size of the SST.
  void Renumber();
  uint32_t HashEntry(int32_t aEntry) const;
  // Where the UTF-8 form of the entry starts in FUtf8 (its length word).
  size_t Utf8Form(int32_t aEntry) const;
  // Needs the index built.
  int32_t IndexFind(int32_t aEntry, int32_t aLength, uint32_t aHash) const;
  void IndexGrow(size_t aUsed);
  void IndexPlace(int32_t aEntry, uint32_t aHash) noexcept;
  void BuildIndex();
  void DropIndex() noexcept;
  // Writes (DoWrite) or measures the SST record and its CONTINUE records;
  // measuring also renumbers the entries.
  template <bool DoWrite>
  int64_t WriteSST(TOle2File* DataStream);
  void WriteExtSST(TOle2File& DataStream);

  TMemSST MemSST;
  // UTF-8 forms, each a 32-bit length word (top bit: the text had a lone
  // surrogate), the bytes and a zero. Filled by readers of a const table.
  mutable std::string FUtf8;
  std::vector<int32_t> FList;  // entry offsets
  size_t FSortedCount = 0;     // FList[0, FSortedCount) is in entry order
  // Open addressing over entry images; a power of 2 in size once built. Not
  // kept while unused (after a load, across a save): the next lookup builds
  // it from FList. One block grown with realloc, which keeps it in the pool
  // of the thread that built it.
  struct TFreeSlots {
    void operator()(TSlot* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<TSlot[], TFreeSlots> FIndex;
  size_t FIndexSize = 0;
  size_t FIndexUsed = 0;
  bool FIndexBuilt = false;
  int64_t FSSTSize = -1;  // SSTRecordSize of the sorted list as it is, -1 when not known
  // Hashes PrefetchSlot gave, oldest first (FHintFirst .. FHintNext - 1, modulo
  // the size), with the lengths of their texts. Only ever a guess: an add
  // verifies a hit against the entry, and hashes the text itself on a miss.
  struct THint {
    uint32_t Hash = 0;
    uint32_t Size = 0;
  };
  static constexpr size_t HintCount = 16;
  mutable std::array<THint, HintCount> FHints{};
  mutable uint32_t FHintFirst = 0, FHintNext = 0;
  bool FCountLoadedRefs = true;
  bool FRefsCounted = true;  // every reference a cell holds is in its entry's count
};

// LABELSST: row, column, XF, 32-bit index into the table.
class TLabelSSTRecord : public TCellRecord {
public:
  // Loaded from a file; AttachToSST binds it to its string.
  TLabelSSTRecord(uint16_t aId, TRecordData aData);
  // A new cell without a string yet.
  TLabelSSTRecord(uint16_t aRow, uint16_t aCol, uint16_t aXF, TSST* aSST);
  ~TLabelSSTRecord() override;

  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
  void SaveToStream(TOle2File& Workbook) override;

  void AttachToSST(TSST* aSST);
  // The index of the string in the table, as loaded.
  uint32_t LoadedIndex() const;
  // Binds the cell to aEntry of aSST, which gains the reference.
  void AttachEntry(TSST* aSST, int32_t aEntry);
  TVariant GetValue() const override;
  void SetValue(const TVariant& Value) override;
  std::u16string AsString() const;
  void SetAsString(std::u16string_view s);
  TRichString AsRichString() const;
  void SetAsRichString(const TRichString& s);

  int32_t pSSTEntry = -1;
  TSST* SST = nullptr;  // not owned
};

// Attaches loaded LABELSST cells to their strings a few cells late. A cell's
// attach misses the cache twice on a large table (its list slot, then its
// entry) since cells name their strings in any order; started early, both
// misses overlap the loading of the cells in between, so a load costs the same
// per cell with a million strings as with a thousand. A bad index fails at Add,
// as AttachToSST would. The cells must stay alive and in place until Flush; a
// cell never flushed stays unattached.
class TSSTAttacher {
public:
  explicit TSSTAttacher(TSST* aSST) : FSST(aSST) {}
  TSSTAttacher(const TSSTAttacher&) = delete;
  TSSTAttacher& operator=(const TSSTAttacher&) = delete;

  void Add(TLabelSSTRecord& Cell);
  // A compact text cell: slot Pos of List, which only grows at its end until Flush.
  void Add(TCellRecordList& List, size_t Pos);
  void Flush();

private:
  struct TPending {
    TLabelSSTRecord* Cell;  // null for a compact cell
    TCellRecordList* List;
    uint32_t Pos;
    uint32_t Index;
    int32_t Entry;
  };
  void Queue(const TPending& p);
  // Each stage lags the one before by Lag cells: the slot fetch, the entry fetch, the attach.
  static constexpr uint32_t Lag = 8;
  static constexpr uint32_t RingSize = 2 * Lag;
  void Attach(TPending& p);

  TSST* FSST;
  std::array<TPending, RingSize> FRing{};
  uint32_t FFirst = 0, FNext = 0;  // pending: FFirst .. FNext - 1, modulo RingSize
};

// LABEL: row, column, XF, then the text with a 16-bit count. Kept as loaded.
class TLabelRecord : public TCellRecord {
public:
  using TCellRecord::TCellRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  TVariant GetValue() const override;
};

// RSTRING: as LABEL, followed by a 16-bit run count and the runs.
class TRStringRecord : public TCellRecord {
public:
  using TCellRecord::TCellRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  TVariant GetValue() const override;
  TRichString GetAsRichString() const;
};

}  // namespace rowvault

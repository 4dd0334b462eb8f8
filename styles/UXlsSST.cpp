#include "styles/UXlsSST.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr char16_t ErrRefsShouldBePositive[] = u"Refs should be >0";

// One SST or CONTINUE record: 4 header bytes and at most MaxRecordDataSize + 1
// body bytes.
constexpr int32_t RecordBuffSize = MaxRecordDataSize + 1 + 4;
// A string's header is never split: it starts with at least this much room.
constexpr int32_t MinStringRoom = 32;

uint64_t Mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

uint32_t HashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(Mix(h));
}

// Layout of an image (the string with a 16-bit count) at p.
struct TImageLayout {
  uint16_t Count;
  uint8_t Flags;
  uint16_t Runs;
  uint32_t FarEast;
  int32_t CharsOfs;  // from the start of the image
  int64_t Length;    // of the whole image
};

TImageLayout ImageLayout(const uint8_t* p) {
  TImageLayout l{};
  l.Count = GetWord(p, 0);
  l.Flags = p[2];
  int32_t ofs = 3;
  if (l.Flags & TExcelString::fl_RichText) {
    l.Runs = GetWord(p, ofs);
    ofs += 2;
  }
  if (l.Flags & TExcelString::fl_FarEast) {
    l.FarEast = GetLongWord(p, ofs);
    ofs += 4;
  }
  l.CharsOfs = ofs;
  int32_t cs = (l.Flags & TExcelString::fl_Wide) ? 2 : 1;
  l.Length = ofs + static_cast<int64_t>(l.Count) * cs + 4 * static_cast<int64_t>(l.Runs) + l.FarEast;
  return l;
}

}  // namespace

// --- TSSTRecord --------------------------------------------------------------

std::unique_ptr<TBaseRecord> TSSTRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TSSTRecord>(aId, std::move(aData));
}

namespace {
uint32_t ReadLong(const TBaseRecord* aRecord, int32_t aPos) {
  uint8_t b[4];
  ReadMem(aRecord, aPos, 4, b);
  return GetLongWord(b, 0);
}
}  // namespace

uint32_t TSSTRecord::TotalCount() const { return ReadLong(this, 0); }
uint32_t TSSTRecord::UniqueCount() const { return ReadLong(this, 4); }

// --- TSST: entries -------------------------------------------------------------

int32_t TSST::ReserveEntry(int64_t aLength) {
  int64_t Needed = static_cast<int64_t>(MemSST.UsedSize) + aLength;
  // Entries are addressed by 32-bit offsets.
  if (Needed > std::numeric_limits<int32_t>::max())
    RaiseMsg(msg::ErrTooManyEntries, {Needed, int64_t{std::numeric_limits<int32_t>::max()}});
  if (static_cast<size_t>(Needed) > MemSST.Buffer.size()) {
    // Geometric growth from a small start: a table of a few strings stays small.
    size_t NewSize = std::max<size_t>(4096, MemSST.Buffer.size());
    while (NewSize < static_cast<size_t>(Needed)) NewSize *= 2;
    NewSize = std::min<size_t>(NewSize, std::numeric_limits<int32_t>::max());
    MemSST.Buffer.resize(NewSize);
  }
  uint8_t* p = MemSST.Buffer.data() + MemSST.UsedSize;
  std::memset(p, 0, SSTHeaderSize);
  return MemSST.UsedSize;
}

int32_t TSST::BuildEntry(std::u16string_view s, const TRTFRunList& RTFRuns, int32_t& aLength) {
  // Both counts are 16-bit in the image.
  if (s.size() > 0xFFFF || RTFRuns.size() > 0xFFFF) RaiseMsg(msg::ErrInvalidStringRecord);
  char16_t Or = 0;
  for (char16_t c : s) Or |= c;  // some character above 255 when a high bit is set
  const bool Wide = Or > 0xFF;
  const bool Rich = !RTFRuns.empty();
  int64_t Length = SSTHeaderSize + 3 + static_cast<int64_t>(s.size()) * (Wide ? 2 : 1);
  if (Rich) Length += 2 + 4 * static_cast<int64_t>(RTFRuns.size());
  int32_t Entry = ReserveEntry(Length);
  aLength = static_cast<int32_t>(Length);
  uint8_t* p = GetEntry(Entry) + SSTHeaderSize;
  SetWord(p, 0, static_cast<uint16_t>(s.size()));
  p[2] = static_cast<uint8_t>((Wide ? TExcelString::fl_Wide : 0) | (Rich ? TExcelString::fl_RichText : 0));
  p += 3;
  if (Rich) {
    SetWord(p, 0, static_cast<uint16_t>(RTFRuns.size()));
    p += 2;
  }
  if (Wide) {
    for (char16_t c : s) {
      SetWord(p, 0, c);
      p += 2;
    }
  } else {
    for (char16_t c : s) *p++ = static_cast<uint8_t>(c);
  }
  for (const TRTFRun& r : RTFRuns) {
    SetWord(p, 0, r.FirstChar);
    SetWord(p, 2, r.FontIndex);
    p += 4;
  }
  return Entry;
}

int32_t TSST::CommitEntry(int32_t aEntry, int32_t aLength, uint32_t aHash) {
  MemSST.UsedSize += aLength;
  SetLongWord(GetEntry(aEntry), ed_PosInTable, static_cast<uint32_t>(FList.size()));
  FList.push_back(aEntry);
  IndexInsert(aEntry, aHash);
  return aEntry;
}

int32_t TSST::SSTLength(int32_t aEntry) const {
  return static_cast<int32_t>(SSTHeaderSize + ImageLayout(GetEntry(aEntry) + SSTHeaderSize).Length);
}

uint32_t TSST::HashEntry(int32_t aEntry, int32_t aLength) const {
  return HashBytes(GetEntry(aEntry) + SSTHeaderSize, static_cast<size_t>(aLength - SSTHeaderSize));
}

int TSST::CompareSSTEntry(int32_t aEntry1, int32_t aEntry2) const {
  int32_t l1 = SSTLength(aEntry1), l2 = SSTLength(aEntry2);
  if (l1 != l2) return l1 < l2 ? -1 : 1;
  int c = std::memcmp(GetEntry(aEntry1) + SSTHeaderSize, GetEntry(aEntry2) + SSTHeaderSize,
                      static_cast<size_t>(l1 - SSTHeaderSize));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TSST::AddSSTRef(int32_t aEntry) {
  uint8_t* p = GetEntry(aEntry);
  SetLongWord(p, ed_Refs, GetLongWord(p, ed_Refs) + 1);
}

void TSST::DecSSTRef(int32_t aEntry) noexcept {
  // Cells release their strings from destructors; one that outlives a
  // cleared table must not write into freed memory.
  if (aEntry < 0 || aEntry + SSTHeaderSize > MemSST.UsedSize) return;
  uint8_t* p = GetEntry(aEntry);
  uint32_t r = GetLongWord(p, ed_Refs);
  if (r > 0) SetLongWord(p, ed_Refs, r - 1);
}

uint32_t TSST::SSTRefs(int32_t aEntry) const { return GetLongWord(GetEntry(aEntry), ed_Refs); }
uint32_t TSST::PosInTable(int32_t aEntry) const { return GetLongWord(GetEntry(aEntry), ed_PosInTable); }
uint32_t TSST::AbsStreamPos(int32_t aEntry) const { return GetLongWord(GetEntry(aEntry), ed_AbsStreamPos); }
uint16_t TSST::RecordStreamPos(int32_t aEntry) const { return GetWord(GetEntry(aEntry), ed_RecordStreamPos); }

std::u16string TSST::GetSSTValue(int32_t Entry, TRTFRunList& RTFRunList) const {
  const uint8_t* p = GetEntry(Entry) + SSTHeaderSize;
  TImageLayout l = ImageLayout(p);
  const uint8_t* c = p + l.CharsOfs;
  std::u16string r(l.Count, u'\0');
  const bool Wide = (l.Flags & TExcelString::fl_Wide) != 0;
  for (size_t i = 0; i < l.Count; ++i) r[i] = Wide ? GetWord(c, 2 * i) : c[i];
  const uint8_t* runs = c + static_cast<size_t>(l.Count) * (Wide ? 2 : 1);
  RTFRunList.resize(l.Runs);
  for (size_t i = 0; i < l.Runs; ++i) RTFRunList[i] = TRTFRun{GetWord(runs, 4 * i), GetWord(runs, 4 * i + 2)};
  return r;
}

std::u16string TSST::GetSSTValue(int32_t Entry) const {
  TRTFRunList Runs;
  return GetSSTValue(Entry, Runs);
}

// --- TSST: hash index ----------------------------------------------------------
// Linear probing; a slot keeps the image hash so that growing never rehashes
// the strings and most mismatches cost no comparison.

int32_t TSST::IndexFind(int32_t aEntry, int32_t aLength, uint32_t aHash) const {
  if (FIndex.empty()) return -1;
  size_t Mask = FIndex.size() - 1;
  const uint8_t* Img = GetEntry(aEntry) + SSTHeaderSize;
  for (size_t i = aHash & Mask;; i = (i + 1) & Mask) {
    const TSlot& s = FIndex[i];
    if (s.Entry < 0) return -1;
    if (s.Hash == aHash && SSTLength(s.Entry) == aLength &&
        std::memcmp(GetEntry(s.Entry) + SSTHeaderSize, Img, static_cast<size_t>(aLength - SSTHeaderSize)) == 0)
      return s.Entry;
  }
}

void TSST::IndexInsert(int32_t aEntry, uint32_t aHash) {
  // Grow at a load of 3/4.
  if ((FIndexUsed + 1) * 4 > FIndex.size() * 3) {
    std::vector<TSlot> Old;
    Old.swap(FIndex);
    FIndex.assign(std::max<size_t>(16, Old.size() * 2), TSlot{});
    size_t Mask = FIndex.size() - 1;
    for (const TSlot& s : Old) {
      if (s.Entry < 0) continue;
      size_t i = s.Hash & Mask;
      while (FIndex[i].Entry >= 0) i = (i + 1) & Mask;
      FIndex[i] = s;
    }
  }
  size_t Mask = FIndex.size() - 1;
  size_t i = aHash & Mask;
  while (FIndex[i].Entry >= 0) i = (i + 1) & Mask;
  FIndex[i] = TSlot{aEntry, aHash};
  ++FIndexUsed;
}

void TSST::IndexRemove(int32_t aEntry) {
  if (FIndex.empty()) return;
  size_t Mask = FIndex.size() - 1;
  size_t i = HashEntry(aEntry, SSTLength(aEntry)) & Mask;
  while (FIndex[i].Entry != aEntry) {
    if (FIndex[i].Entry < 0) return;
    i = (i + 1) & Mask;
  }
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  for (size_t j = i;;) {
    j = (j + 1) & Mask;
    if (FIndex[j].Entry < 0) break;
    size_t k = FIndex[j].Hash & Mask;
    bool Between = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
    if (Between) continue;
    FIndex[i] = FIndex[j];
    i = j;
  }
  FIndex[i] = TSlot{};
  --FIndexUsed;
}

// --- TSST: table operations --------------------------------------------------

void TSST::Load(const TSSTRecord& aSSTRecord) {
  const TBaseRecord* r = &aSSTRecord;
  int32_t Pos = 4;
  uint8_t b[4];
  ReadMem(r, Pos, 4, b);
  const uint32_t Unique = GetLongWord(b, 0);
  for (uint32_t i = 0; i < Unique; ++i) {
    TExcelString s(2, r, Pos);
    int32_t Entry = ReserveEntry(SSTHeaderSize + s.TotalSize());
    s.CopyToPtr(GetEntry(Entry), SSTHeaderSize);
    const int32_t Length = SSTLength(Entry);
    CommitEntry(Entry, Length, HashEntry(Entry, Length));
  }
}

void TSST::Renumber(size_t aFrom) {
  for (size_t i = aFrom; i < FList.size(); ++i)
    SetLongWord(GetEntry(FList[i]), ed_PosInTable, static_cast<uint32_t>(i));
}

namespace {

struct TSortKey {
  uint64_t Hi, Lo;  // image bytes [Depth, Depth + 16), big-endian, zero past the end
  int32_t Len;      // of the image
  int32_t Entry;
};

uint64_t Load8(const uint8_t* Img, int32_t Len, int32_t Depth) {
  uint64_t k = 0;
  if (Depth + 8 <= Len) {
    for (int i = 0; i < 8; ++i) k = (k << 8) | Img[Depth + i];
    return k;
  }
  for (int i = 0; i < 8; ++i) k = (k << 8) | (Depth + i < Len ? Img[Depth + i] : 0);
  return k;
}

void LoadKey(const uint8_t* Buf, TSortKey& k, int32_t Depth) {
  const uint8_t* Img = Buf + k.Entry + SSTHeaderSize;
  k.Hi = Load8(Img, k.Len, Depth);
  k.Lo = Load8(Img, k.Len, Depth + 8);
}

bool SameDigit(const TSortKey& a, const TSortKey& b) { return a.Hi == b.Hi && a.Lo == b.Lo && a.Len == b.Len; }

// Entry order (image length, then image bytes; equal images by offset, which
// keeps them in the order they were added). A radix sort on 16-byte digits
// kept beside the offsets: most comparisons never touch the buffer, which is
// what makes sorting a million strings cheap.
void SortEntries(const uint8_t* Buf, int32_t* First, int32_t* Last) {
  constexpr int32_t Digit = 16;
  const size_t n = static_cast<size_t>(Last - First);
  if (n < 2) return;
  std::vector<TSortKey> Keys(n);
  for (size_t i = 0; i < n; ++i) {
    Keys[i].Entry = First[i];
    Keys[i].Len = static_cast<int32_t>(ImageLayout(Buf + First[i] + SSTHeaderSize).Length);
    LoadKey(Buf, Keys[i], 0);
  }
  auto Less = [](const TSortKey& a, const TSortKey& b) {
    if (a.Len != b.Len) return a.Len < b.Len;
    if (a.Hi != b.Hi) return a.Hi < b.Hi;
    if (a.Lo != b.Lo) return a.Lo < b.Lo;
    return a.Entry < b.Entry;
  };
  std::sort(Keys.begin(), Keys.end(), Less);

  // Ranges whose members share the length and the first Depth bytes.
  struct TRange {
    size_t Begin, End;
    int32_t Depth;
  };
  std::vector<TRange> Todo;
  auto PushTies = [&](size_t b, size_t e, int32_t NextDepth) {
    for (size_t i = b; i < e;) {
      size_t j = i + 1;
      while (j < e && SameDigit(Keys[j], Keys[i])) ++j;
      if (j - i > 1 && NextDepth < Keys[i].Len) Todo.push_back({i, j, NextDepth});
      i = j;
    }
  };
  PushTies(0, n, Digit);
  while (!Todo.empty()) {
    TRange r = Todo.back();
    Todo.pop_back();
    for (size_t i = r.Begin; i < r.End; ++i) LoadKey(Buf, Keys[i], r.Depth);
    std::sort(Keys.begin() + static_cast<std::ptrdiff_t>(r.Begin), Keys.begin() + static_cast<std::ptrdiff_t>(r.End),
              Less);
    PushTies(r.Begin, r.End, r.Depth + Digit);
  }
  for (size_t i = 0; i < n; ++i) First[i] = Keys[i].Entry;
}

}  // namespace

void TSST::EnsureSorted() {
  if (FSortedCount == FList.size()) return;
  // Only what was added since the last sort needs sorting; the rest merges in.
  SortEntries(MemSST.Buffer.data(), FList.data() + FSortedCount, FList.data() + FList.size());
  if (FSortedCount > 0) {
    auto Less = [this](int32_t a, int32_t b) {
      int c = CompareSSTEntry(a, b);
      return c != 0 ? c < 0 : a < b;
    };
    std::inplace_merge(FList.begin(), FList.begin() + static_cast<std::ptrdiff_t>(FSortedCount), FList.end(), Less);
  }
  FSortedCount = FList.size();
  Renumber(0);
}

void TSST::Sort() { EnsureSorted(); }

int32_t TSST::AddStringEntry(std::u16string_view s, const TRTFRunList& RTFRuns) {
  int32_t Length;
  int32_t Entry = BuildEntry(s, RTFRuns, Length);
  uint32_t Hash = HashEntry(Entry, Length);
  int32_t Found = IndexFind(Entry, Length, Hash);
  // A duplicate leaves nothing behind: UsedSize never moved.
  if (Found < 0) Found = CommitEntry(Entry, Length, Hash);
  AddSSTRef(Found);
  return Found;
}

int64_t TSST::AddString(std::u16string_view s, const TRTFRunList& RTFRuns) {
  return PosInTable(AddStringEntry(s, RTFRuns));
}

bool TSST::Find(std::u16string_view s, const TRTFRunList& RTFRuns, int64_t& Index) {
  EnsureSorted();
  int32_t Length;
  int32_t Entry = BuildEntry(s, RTFRuns, Length);
  int32_t Found = IndexFind(Entry, Length, HashEntry(Entry, Length));
  if (Found >= 0) {
    Index = PosInTable(Found);
    return true;
  }
  auto It = std::lower_bound(FList.begin(), FList.end(), Entry,
                             [this](int32_t a, int32_t b) { return CompareSSTEntry(a, b) < 0; });
  Index = It - FList.begin();
  return false;
}

void TSST::FixRefs() {
  size_t Kept = 0, KeptSorted = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    int32_t e = FList[i];
    if (SSTRefs(e) == 0) {
      IndexRemove(e);
      continue;
    }
    if (i < FSortedCount) ++KeptSorted;
    FList[Kept++] = e;
  }
  if (Kept == FList.size()) return;
  FList.resize(Kept);
  FSortedCount = KeptSorted;
  Renumber(0);
}

void TSST::Clear() {
  MemSST = TMemSST();
  std::vector<int32_t>().swap(FList);
  std::vector<TSlot>().swap(FIndex);
  FSortedCount = 0;
  FIndexUsed = 0;
}

// --- TSST: writing -------------------------------------------------------------

// Writes (DoWrite) or only measures the SST record and its CONTINUE records;
// both follow the same steps, so the size always matches the bytes written.
template <bool DoWrite>
int64_t TSST::WriteSST(TOle2File* DataStream) {
  EnsureSorted();
  std::vector<uint8_t> Buf;
  int64_t BeginRecordPos = 0;
  if constexpr (DoWrite) {
    Buf.assign(RecordBuffSize, 0);
    BeginRecordPos = DataStream->Position();
    uint32_t cstTotal = 0;
    for (size_t i = 0; i < FList.size(); ++i) {
      uint8_t* e = GetEntry(FList[i]);
      uint32_t Refs = GetLongWord(e, ed_Refs);
      if (Refs == 0) RaiseMsg(ErrRefsShouldBePositive);
      SetLongWord(e, ed_PosInTable, static_cast<uint32_t>(i));
      cstTotal += Refs;
    }
    SetWord(Buf.data(), 0, xlr_SST);
    SetLongWord(Buf.data(), 4, cstTotal);
    SetLongWord(Buf.data(), 8, static_cast<uint32_t>(FList.size()));
  }
  int64_t Total = 0;
  int32_t BufferPos = 12;

  auto AddContinue = [&]() {
    if constexpr (DoWrite) {
      SetWord(Buf.data(), 2, static_cast<uint16_t>(BufferPos - 4));
      DataStream->WriteMem(Buf.data(), BufferPos);
      SetWord(Buf.data(), 0, xlr_CONTINUE);
      Buf[4] = 0;
      Buf[5] = 0;
    }
    BeginRecordPos += BufferPos;
    Total += BufferPos;
    BufferPos = 4;
  };
  auto Put = [&](const uint8_t* p, int32_t n) {
    if constexpr (DoWrite) std::memcpy(Buf.data() + BufferPos, p, static_cast<size_t>(n));
    BufferPos += n;
  };
  // Runs and far-east data: pieces that end on a multiple of 4 bytes of room,
  // continued without a flags byte.
  auto WriteArray = [&](const uint8_t* p, int64_t n) {
    while (n > 0) {
      int32_t Piece = static_cast<int32_t>(std::min<int64_t>(n, ((RecordBuffSize - BufferPos) / 4) * 4));
      Put(p, Piece);
      p += Piece;
      n -= Piece;
      if (n > 0) AddContinue();
    }
  };

  for (int32_t Entry : FList) {
    if (RecordBuffSize - BufferPos < MinStringRoom) AddContinue();
    if constexpr (DoWrite) {
      uint8_t* e = GetEntry(Entry);
      SetLongWord(e, ed_AbsStreamPos, static_cast<uint32_t>(BeginRecordPos + BufferPos));
      SetWord(e, ed_RecordStreamPos, static_cast<uint16_t>(BufferPos));
    }
    const uint8_t* p = GetEntry(Entry) + SSTHeaderSize;
    const TImageLayout l = ImageLayout(p);
    const bool Wide = (l.Flags & TExcelString::fl_Wide) != 0;
    Put(p, 2);
    int32_t FlagsPos = BufferPos;
    Put(p + 2, l.CharsOfs - 2);  // flags, run count, far-east size

    const uint8_t* Chars = p + l.CharsOfs;
    int32_t StPos = 0;
    do {
      int32_t BytesLeft = RecordBuffSize - BufferPos;
      int32_t Remaining = l.Count - StPos;
      int32_t CharsCompressed = std::min(Remaining, BytesLeft);
      int32_t CharsUncompressed = std::min(Remaining, BytesLeft / 2);
      if (Wide) {
        int32_t k = 0;
        while (k < CharsCompressed && Chars[2 * (StPos + k) + 1] == 0) ++k;
        CharsCompressed = k;
      }
      if (CharsCompressed >= CharsUncompressed) {
        if constexpr (DoWrite) {
          Buf[FlagsPos] &= static_cast<uint8_t>(~TExcelString::fl_Wide);
          uint8_t* d = Buf.data() + BufferPos;
          if (Wide)
            for (int32_t i = 0; i < CharsCompressed; ++i) d[i] = Chars[2 * (StPos + i)];
          else
            std::memcpy(d, Chars + StPos, static_cast<size_t>(CharsCompressed));
        }
        BufferPos += CharsCompressed;
        StPos += CharsCompressed;
      } else {
        // Only a 16-bit entry gets here.
        if constexpr (DoWrite) Buf[FlagsPos] |= TExcelString::fl_Wide;
        Put(Chars + 2 * StPos, 2 * CharsUncompressed);
        StPos += CharsUncompressed;
      }
      if (StPos < l.Count) {
        AddContinue();
        if constexpr (DoWrite) Buf[4] = 0;
        FlagsPos = 4;
        BufferPos = 5;
      }
    } while (StPos < l.Count);

    const uint8_t* After = Chars + static_cast<size_t>(l.Count) * (Wide ? 2 : 1);
    WriteArray(After, 4 * static_cast<int64_t>(l.Runs));
    WriteArray(After + 4 * static_cast<size_t>(l.Runs), l.FarEast);
  }

  if constexpr (DoWrite) {
    SetWord(Buf.data(), 2, static_cast<uint16_t>(BufferPos - 4));
    DataStream->WriteMem(Buf.data(), BufferPos);
  }
  return Total + BufferPos;
}

namespace {
// Strings per EXTSST bucket and the number of buckets (at most 128).
void ExtSSTBuckets(size_t Count, size_t& Dsst, size_t& NBuckets) {
  Dsst = std::max<size_t>(Count / 128 + 1, 8);
  NBuckets = Count == 0 ? 0 : (Count - 1) / Dsst + 1;
}
}  // namespace

void TSST::WriteExtSST(TOle2File& DataStream) {
  size_t Dsst, NBuckets;
  ExtSSTBuckets(FList.size(), Dsst, NBuckets);
  std::vector<uint8_t> b(6 + 8 * NBuckets, 0);
  SetWord(b.data(), 0, xlr_EXTSST);
  SetWord(b.data(), 2, static_cast<uint16_t>(NBuckets * 8 + 2));
  // Past 8 million strings the step no longer fits the field; the bucket count
  // is computed from the true step so that the record never overflows.
  SetWord(b.data(), 4, static_cast<uint16_t>(std::min<size_t>(Dsst, 0xFFFF)));
  size_t o = 6;
  for (size_t i = 0; i < FList.size(); i += Dsst, o += 8) {
    SetLongWord(b.data(), o, AbsStreamPos(FList[i]));
    SetWord(b.data(), o + 4, RecordStreamPos(FList[i]));
  }
  DataStream.WriteMem(b.data(), static_cast<int64_t>(b.size()));
}

void TSST::SaveToStream(TOle2File& DataStream) {
  WriteSST<true>(&DataStream);
  WriteExtSST(DataStream);
}

int64_t TSST::SSTRecordSize() { return WriteSST<false>(nullptr); }

int64_t TSST::ExtSSTRecordSize() const {
  size_t Dsst, NBuckets;
  ExtSSTBuckets(FList.size(), Dsst, NBuckets);
  return 6 + 8 * static_cast<int64_t>(NBuckets);
}

int64_t TSST::TotalSize() { return SSTRecordSize() + ExtSSTRecordSize(); }

// --- TLabelSSTRecord -------------------------------------------------------------

namespace {
constexpr uint16_t LabelSSTDataSize = 10;
}

// A text cell costs one small object: the body is inline, and the entry is an
// offset, not a copy of the string.
static_assert(sizeof(TLabelSSTRecord) <= sizeof(TBaseRecord) + 16);

TLabelSSTRecord::TLabelSSTRecord(uint16_t aId, TRecordData aData) : TCellRecord(aId, std::move(aData)) {
  // The SST index at offset 6 is read when attaching and written on save.
  RequireDataSize(LabelSSTDataSize);
}

TLabelSSTRecord::TLabelSSTRecord(uint16_t aRow, uint16_t aCol, uint16_t aXF, TSST* aSST)
    : TCellRecord(xlr_LABELSST, aRow, aCol, aXF, LabelSSTDataSize), SST(aSST) {}

TLabelSSTRecord::~TLabelSSTRecord() {
  if (pSSTEntry >= 0 && SST != nullptr) SST->DecSSTRef(pSSTEntry);
}

std::unique_ptr<TBaseRecord> TLabelSSTRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TLabelSSTRecord>(aId, std::move(aData));
}

std::unique_ptr<TBaseRecord> TLabelSSTRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TCellRecord::DoCopyTo();
  auto* c = static_cast<TLabelSSTRecord*>(r.get());
  c->SST = SST;
  c->pSSTEntry = pSSTEntry;
  if (pSSTEntry >= 0 && SST != nullptr) SST->AddSSTRef(pSSTEntry);
  return r;
}

void TLabelSSTRecord::SaveToStream(TOle2File& Workbook) {
  if (pSSTEntry >= 0 && SST != nullptr) SetLongWord(Data.data(), 6, SST->PosInTable(pSSTEntry));
  TCellRecord::SaveToStream(Workbook);
}

void TLabelSSTRecord::AttachToSST(TSST* aSST) {
  uint32_t Index = GetLongWord(Data.data(), 6);
  if (aSST == nullptr || Index >= aSST->Count()) RaiseMsg(msg::ErrExcelInvalid);
  int32_t Old = pSSTEntry;
  TSST* OldSST = SST;
  SST = aSST;
  pSSTEntry = aSST->Items(Index);
  aSST->AddSSTRef(pSSTEntry);
  if (Old >= 0 && OldSST != nullptr) OldSST->DecSSTRef(Old);
}

std::u16string TLabelSSTRecord::AsString() const {
  if (pSSTEntry < 0 || SST == nullptr) return std::u16string();
  return SST->GetSSTValue(pSSTEntry);
}

TRichString TLabelSSTRecord::AsRichString() const {
  TRichString r;
  if (pSSTEntry >= 0 && SST != nullptr) r.Value = SST->GetSSTValue(pSSTEntry, r.RTFRuns);
  return r;
}

void TLabelSSTRecord::SetAsRichString(const TRichString& s) {
  if (SST == nullptr) RaiseMsg(msg::ErrLogical);
  // Add first, release second: assigning the same text keeps its entry alive.
  int32_t Old = pSSTEntry;
  pSSTEntry = SST->AddStringEntry(s.Value, s.RTFRuns);
  if (Old >= 0) SST->DecSSTRef(Old);
}

void TLabelSSTRecord::SetAsString(std::u16string_view s) {
  if (SST == nullptr) RaiseMsg(msg::ErrLogical);
  int32_t Old = pSSTEntry;
  pSSTEntry = SST->AddStringEntry(s, TRTFRunList());
  if (Old >= 0) SST->DecSSTRef(Old);
}

TVariant TLabelSSTRecord::GetValue() const { return TVariant(AsString()); }

void TLabelSSTRecord::SetValue(const TVariant& Value) { SetAsString(VariantToString(Value)); }

// --- TLabelRecord, TRStringRecord -------------------------------------------------

namespace {
constexpr int32_t LabelTextOfs = 6;
}

std::unique_ptr<TBaseRecord> TLabelRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TLabelRecord>(aId, std::move(aData));
}

TVariant TLabelRecord::GetValue() const {
  const TBaseRecord* r = this;
  int32_t Pos = LabelTextOfs;
  return TVariant(TExcelString(2, r, Pos).Value());
}

std::unique_ptr<TBaseRecord> TRStringRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TRStringRecord>(aId, std::move(aData));
}

TVariant TRStringRecord::GetValue() const {
  const TBaseRecord* r = this;
  int32_t Pos = LabelTextOfs;
  return TVariant(TExcelString(2, r, Pos).Value());
}

TRichString TRStringRecord::GetAsRichString() const {
  const TBaseRecord* r = this;
  int32_t Pos = LabelTextOfs;
  TRichString Result;
  Result.Value = TExcelString(2, r, Pos).Value();
  uint8_t b[4];
  ReadMem(r, Pos, 2, b);
  uint16_t n = GetWord(b, 0);
  Result.RTFRuns.resize(n);
  for (uint16_t i = 0; i < n; ++i) {
    ReadMem(r, Pos, 4, b);
    Result.RTFRuns[i] = TRTFRun{GetWord(b, 0), GetWord(b, 2)};
  }
  return Result;
}

}  // namespace rowvault

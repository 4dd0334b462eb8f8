#include "styles/UXlsSST.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/UXlsBaseRecordLists.h"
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
// Passes over the list in its order jump around the buffer: the entry this
// many steps ahead is fetched while the current one is handled.
constexpr size_t PrefetchAhead = 32;
// From this buffer size on, large pages: below it the table is too small for
// its page walks to matter.
constexpr size_t LargeTable = size_t{32} << 20;
// The same for a loaded table, whose size is known from the start.
constexpr size_t LargeLoadedTable = size_t{8} << 20;

// n >= 3: an image holds at least its count and flags.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (Load64(a + i) != Load64(b + i)) return false;
    return Load64(a + n - 8) == Load64(b + n - 8);
  }
  if (n >= 4) return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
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

// The image length; plain strings without the general layout.
inline int64_t ImageLength(const uint8_t* p) {
  const uint8_t Flags = p[2];
  if ((Flags & (TExcelString::fl_RichText | TExcelString::fl_FarEast)) == 0)
    return 3 + static_cast<int64_t>(GetWord(p, 0)) * ((Flags & TExcelString::fl_Wide) ? 2 : 1);
  return ImageLayout(p).Length;
}

// True when every one of the Count 16-bit characters at p is below U+0100.
inline bool AllCompressible(const uint8_t* p, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i)
    if (p[2 * i + 1] != 0) return false;
  return true;
}

inline uint64_t Step(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// An image is hashed over what it stands for, so that a new plain string can
// be hashed straight from the caller's text, in the pass that finds out its
// width, before its image exists: the characters as 16-bit values four to a
// word, then the bytes in front of them (count, flags, run count, far-east
// size), then the bytes after them (runs, far-east data).
constexpr uint64_t HashSeed = 0x9E3779B97F4A7C15ull;

inline uint64_t Pack4(const char16_t* s) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    return w;
  } else {
    return static_cast<uint64_t>(s[0]) | (static_cast<uint64_t>(s[1]) << 16) | (static_cast<uint64_t>(s[2]) << 32) |
           (static_cast<uint64_t>(s[3]) << 48);
  }
}

inline uint64_t StepBytes(uint64_t h, const uint8_t* p, size_t n) {
  for (; n >= 8; p += 8, n -= 8) h = Step(h, Load64(p));
  uint64_t w = n;
  for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i + 8);
  return Step(h, w);
}

inline uint32_t FinishHash(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// The characters' words go to two lanes in turn, so that a short string's
// hash is half as long a chain of multiplications.
struct THashLanes {
  uint64_t A = HashSeed, B = ~HashSeed;
  bool Odd = false;
  void Add(uint64_t w) {
    if (Odd) B = Step(B, w);
    else A = Step(A, w);
    Odd = !Odd;
  }
  uint64_t Join() const { return A ^ ((B << 29) | (B >> 35)); }
};

// Bytes after the characters (runs, far-east data) join only when present.
inline uint32_t FinishImageHash(uint64_t h, const uint8_t* Head, size_t HeadSize, const uint8_t* Tail, size_t TailSize) {
  h = StepBytes(h, Head, HeadSize);
  if (TailSize > 0) h = StepBytes(h, Tail, TailSize);
  return FinishHash(h);
}

uint32_t HashImage(const uint8_t* p) {
  const TImageLayout l = ImageLayout(p);
  const bool Wide = (l.Flags & TExcelString::fl_Wide) != 0;
  const uint8_t* c = p + l.CharsOfs;
  THashLanes h;
  size_t i = 0;
  auto Unit = [&](size_t k) -> uint64_t { return Wide ? GetWord(c, 2 * k) : c[k]; };
  for (; i + 4 <= l.Count; i += 4) h.Add(Unit(i) | (Unit(i + 1) << 16) | (Unit(i + 2) << 32) | (Unit(i + 3) << 48));
  if (i < l.Count) {
    uint64_t w = 0;
    for (size_t k = 0; i + k < l.Count; ++k) w |= Unit(i + k) << (16 * k);
    h.Add(w);
  }
  const size_t CharsEnd = static_cast<size_t>(l.CharsOfs) + static_cast<size_t>(l.Count) * (Wide ? 2 : 1);
  return FinishImageHash(h.Join(), p, static_cast<size_t>(l.CharsOfs), p + CharsEnd,
                         static_cast<size_t>(l.Length) - CharsEnd);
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

void TSST::ResizeBuffer(size_t aSize, bool aLargePages) {
  void* p = std::realloc(MemSST.Buffer.get(), aSize);
  if (p == nullptr) throw std::bad_alloc();
  (void)MemSST.Buffer.release();  // realloc has taken the old block over
  MemSST.Buffer.reset(static_cast<uint8_t*>(p));
  MemSST.Capacity = aSize;
  // Cells reach their entries in any order.
  if (aLargePages) AdviseLargePages(p, aSize);
}

int32_t TSST::ReserveEntry(int64_t aLength) {
  int64_t Needed = static_cast<int64_t>(MemSST.UsedSize) + aLength;
  // Entries are addressed by 32-bit offsets.
  if (Needed > std::numeric_limits<int32_t>::max())
    RaiseMsg(msg::ErrTooManyEntries, {Needed, int64_t{std::numeric_limits<int32_t>::max()}});
  if (static_cast<size_t>(Needed) > MemSST.Capacity) {
    // Geometric growth from a small start: a table of a few strings stays small.
    size_t NewSize = std::max<size_t>(4096, MemSST.Capacity);
    while (NewSize < static_cast<size_t>(Needed)) NewSize *= 2;
    NewSize = std::min<size_t>(NewSize, std::numeric_limits<int32_t>::max());
    // The part past UsedSize stays untouched, so large pages cost one at most.
    ResizeBuffer(NewSize, NewSize >= LargeTable);
  }
  std::memset(GetEntry(MemSST.UsedSize), 0, SSTHeaderSize);
  return MemSST.UsedSize;
}

namespace {
// The hash of the image of a text without runs (as HashImage gives it for the
// stored entry), and whether the text needs 16-bit characters.
// n <= 0xFFFF. The lanes unrolled: words 0, 2, 4... go to A, words 1, 3,
// 5... to B, exactly as THashLanes deals them.
uint32_t PlainHash(std::u16string_view s, bool& Wide) {
  const size_t n = s.size();
  const char16_t* d = s.data();
  THashLanes h;
  uint64_t All = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w0 = Pack4(d + i), w1 = Pack4(d + i + 4);
    All |= w0 | w1;
    h.A = Step(h.A, w0);
    h.B = Step(h.B, w1);
  }
  bool ToB = false;
  if (i + 4 <= n) {
    const uint64_t w = Pack4(d + i);
    All |= w;
    h.A = Step(h.A, w);
    i += 4;
    ToB = true;
  }
  if (i < n) {
    uint64_t w;
    if (n >= 4) {
      // The last four characters, without those already taken.
      w = Pack4(d + n - 4) >> (16 * (4 - (n - i)));
    } else {
      w = d[i];
      if (i + 1 < n) w |= static_cast<uint64_t>(d[i + 1]) << 16;
      if (i + 2 < n) w |= static_cast<uint64_t>(d[i + 2]) << 32;
    }
    All |= w;
    if (ToB) h.B = Step(h.B, w);
    else h.A = Step(h.A, w);
  }
  Wide = (All & 0xFF00FF00FF00FF00ull) != 0;
  // The count and flags bytes as StepBytes packs them: the byte count first.
  const uint64_t Head = 3 | (static_cast<uint64_t>(n & 0xFFFF) << 8) |
                        (static_cast<uint64_t>(Wide ? TExcelString::fl_Wide : 0) << 24);
  return FinishHash(Step(h.Join(), Head));
}

// Four bytes, as they stand in memory, as four 16-bit values (little-endian).
inline uint64_t Widen4(uint32_t x) {
  uint64_t w = x;
  w = (w | (w << 16)) & 0x0000FFFF0000FFFFull;
  return (w | (w << 8)) & 0x00FF00FF00FF00FFull;
}

#if defined(__SSE2__)
// The 8 bytes at c, widened, are the 8 characters at u.
inline bool Same8Block(const uint8_t* c, const char16_t* u) {
  const __m128i Bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  const __m128i Units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_unpacklo_epi8(Bytes, _mm_setzero_si128()), Units)) == 0xFFFF;
}
#endif

// The n 8-bit characters at c are the n characters at u.
inline bool Same8(const uint8_t* c, const char16_t* u, size_t n) {
#if defined(__SSE2__)
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (!Same8Block(c + i, u + i)) return false;
    return Same8Block(c + n - 8, u + n - 8);
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      // The last four overlap the others rather than going one by one.
      for (size_t i = 0; i + 4 < n; i += 4)
        if (Widen4(Load32(c + i)) != Pack4(u + i)) return false;
      return Widen4(Load32(c + n - 4)) == Pack4(u + n - 4);
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (c[i] != u[i]) return false;
  return true;
}

// The n characters at u, all below U+0100, as bytes at c.
inline void Narrow(const char16_t* u, size_t n, uint8_t* c) {
#if defined(__SSE2__)
  if (n >= 8) {
    // The last block overlaps the others rather than going one by one.
    auto Block = [](const char16_t* from, uint8_t* to) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(v, v));
    };
    for (size_t i = 0; i + 8 < n; i += 8) Block(u + i, c + i);
    Block(u + n - 8, c + n - 8);
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(u[i]);
}

// The image at p is what BuildEntry makes of s without runs: same count,
// flags exactly 8-bit or exactly 16-bit, same characters, and 16-bit only when
// s needs it.
inline bool SamePlainImage(const uint8_t* p, std::u16string_view s) {
  const size_t n = s.size();
  if (GetWord(p, 0) != n) return false;
  const uint8_t* c = p + 3;
  if (p[2] == 0) return Same8(c, s.data(), n);
  if (p[2] != TExcelString::fl_Wide) return false;
  if constexpr (std::endian::native == std::endian::little) {
    if (std::memcmp(c, s.data(), 2 * n) != 0) return false;
  } else {
    for (size_t i = 0; i < n; ++i)
      if (GetWord(c, 2 * i) != s[i]) return false;
  }
  return !AllCompressible(c, static_cast<int32_t>(n));
}
}  // namespace

uint32_t TSST::TextHash(std::u16string_view s) noexcept {
  if (s.size() > 0xFFFF) return 0;
  bool Wide;
  return PlainHash(s, Wide);
}

void TSST::PrefetchHashed(uint32_t aHash, size_t aSize) const {
  if (aSize > 0xFFFF) return;
  if (FIndexBuilt) Prefetch(&FIndex[aHash & (FIndexSize - 1)]);
  // A full ring forgets its oldest hint. The counters wrap; HintCount divides 2^32.
  if (FHintNext - FHintFirst == HintCount) ++FHintFirst;
  FHints[FHintNext++ % HintCount] = THint{aHash, static_cast<uint32_t>(aSize)};
}

uint32_t TSST::PrefetchSlot(std::u16string_view s) const {
  const uint32_t Hash = TextHash(s);
  PrefetchHashed(Hash, s.size());
  return Hash;
}

// Hints of other lengths were for texts that never came (or come later):
// dropping them keeps the ring in step with the adds.
inline bool TSST::TakeHint(size_t aSize, uint32_t& aHash) noexcept {
  while (FHintFirst != FHintNext) {
    const THint h = FHints[FHintFirst++ % HintCount];
    if (h.Size == aSize) {
      aHash = h.Hash;
      return true;
    }
  }
  return false;
}

void TSST::PrefetchEntry(uint32_t aHash) const {
  if (!FIndexBuilt) return;
  // The slot came in with PrefetchSlot; its entry is what the lookup compares.
  const TSlot& Slot = FIndex[aHash & (FIndexSize - 1)];
  if (Slot.Entry >= 0 && Slot.Hash == aHash) Prefetch(GetEntry(Slot.Entry));
}

int32_t TSST::BuildEntry(std::u16string_view s, const TRTFRunList& RTFRuns, int32_t& aLength, uint32_t& aHash) {
  // Both counts are 16-bit in the image.
  if (s.size() > 0xFFFF || RTFRuns.size() > 0xFFFF) RaiseMsg(msg::ErrInvalidStringRecord);
  const bool Rich = !RTFRuns.empty();
  bool Wide;
  if (!Rich) {
    // One pass over the text gives its width and its hash; the index slot is
    // fetched while the image is built.
    aHash = PlainHash(s, Wide);
    if (FIndexBuilt) Prefetch(&FIndex[aHash & (FIndexSize - 1)]);
  } else {
    char16_t Or = 0;
    for (char16_t c : s) Or |= c;
    Wide = Or > 0xFF;
  }
  return PlaceImage(s, RTFRuns, Wide, aLength, &aHash);
}

int32_t TSST::PlaceImage(std::u16string_view s, const TRTFRunList& RTFRuns, bool Wide, int32_t& aLength,
                         uint32_t* aRichHash) {
  const size_t n = s.size();
  const bool Rich = !RTFRuns.empty();
  const int32_t CharsOfs = Rich ? 5 : 3;
  const int64_t Length = SSTHeaderSize + CharsOfs + static_cast<int64_t>(n) * (Wide ? 2 : 1) +
                         4 * static_cast<int64_t>(RTFRuns.size());
  const int32_t Entry = ReserveEntry(Length);
  uint8_t* p = GetEntry(Entry) + SSTHeaderSize;
  SetWord(p, 0, static_cast<uint16_t>(n));
  p[2] = static_cast<uint8_t>((Wide ? TExcelString::fl_Wide : 0) | (Rich ? TExcelString::fl_RichText : 0));
  uint8_t* c = p + CharsOfs;
  if (!Wide) {
    Narrow(s.data(), n, c);
  } else if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(c, s.data(), 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) SetWord(c, 2 * i, s[i]);
  }
  if (Rich) {
    SetWord(p, 3, static_cast<uint16_t>(RTFRuns.size()));
    uint8_t* r = c + n * (Wide ? 2 : 1);
    for (const TRTFRun& run : RTFRuns) {
      SetWord(r, 0, run.FirstChar);
      SetWord(r, 2, run.FontIndex);
      r += 4;
    }
    if (aRichHash != nullptr) *aRichHash = HashImage(p);
  }
  aLength = static_cast<int32_t>(Length);
  return Entry;
}

int32_t TSST::CommitEntry(int32_t aEntry, int32_t aLength, uint32_t aHash) {
  // Everything that can fail comes first: a failed add leaves the table as it was.
  if (FIndexBuilt) IndexGrow(FIndexUsed + 1);
  FList.push_back(aEntry);
  MemSST.UsedSize += aLength;
  SetLongWord(GetEntry(aEntry), ed_PosInTable, static_cast<uint32_t>(FList.size() - 1));
  if (FIndexBuilt) IndexPlace(aEntry, aHash);
  FSSTSize = -1;
  return aEntry;
}

int32_t TSST::SSTLength(int32_t aEntry) const {
  return static_cast<int32_t>(SSTHeaderSize + ImageLayout(GetEntry(aEntry) + SSTHeaderSize).Length);
}

uint32_t TSST::HashEntry(int32_t aEntry) const { return HashImage(GetEntry(aEntry) + SSTHeaderSize); }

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

// --- TSST: UTF-8 forms -----------------------------------------------------------

namespace {
constexpr uint32_t Utf8Inexact = 0x80000000u;
}  // namespace

std::u16string TSST::ImageText(const uint8_t* aImage) {
  const TImageLayout l = ImageLayout(aImage);
  const uint8_t* c = aImage + l.CharsOfs;
  std::u16string r(l.Count, u'\0');
  const bool Wide = (l.Flags & TExcelString::fl_Wide) != 0;
  for (size_t i = 0; i < l.Count; ++i) r[i] = Wide ? GetWord(c, 2 * i) : c[i];
  return r;
}

bool TSST::AppendImageUtf8(const uint8_t* p, std::string& Out) {
  const TImageLayout l = ImageLayout(p);
  const uint8_t* c = p + l.CharsOfs;
  if ((l.Flags & TExcelString::fl_Wide) == 0) {
    // Latin-1: one or two bytes each, written into room for two.
    const size_t At = Out.size();
    Out.resize(At + 2 * size_t{l.Count});
    char* d = Out.data() + At;
    for (size_t i = 0; i < l.Count; ++i) {
      const uint8_t b = c[i];
      if (b < 0x80) {
        *d++ = static_cast<char>(b);
      } else {
        *d++ = static_cast<char>(0xC0 | (b >> 6));
        *d++ = static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    Out.resize(static_cast<size_t>(d - Out.data()));
    return true;
  }
  std::u16string Wide(l.Count, u'\0');
  bool Exact = true;
  for (size_t i = 0; i < l.Count; ++i) Wide[i] = GetWord(c, 2 * i);
  for (size_t i = 0; i < l.Count; ++i) {
    const char16_t w = Wide[i];
    if (w >= 0xD800 && w < 0xE000) {
      if (w < 0xDC00 && i + 1 < l.Count && Wide[i + 1] >= 0xDC00 && Wide[i + 1] < 0xE000) ++i;
      else Exact = false;
    }
  }
  Out += Utf16ToUtf8(Wide);
  return Exact;
}

size_t TSST::Utf8Form(int32_t aEntry) const {
  uint8_t* h = MemSST.Buffer.get() + aEntry;
  const uint32_t Known = GetLongWord(h, ed_Utf8);
  if (Known != 0) return Known - 1;
  const size_t At = FUtf8.size();
  if (At >= std::numeric_limits<uint32_t>::max() - 1) RaiseMsg(msg::ErrTooManyEntries, {int64_t(At), int64_t{std::numeric_limits<uint32_t>::max()}});
  FUtf8.append(4, '\0');
  const bool Exact = AppendImageUtf8(h + SSTHeaderSize, FUtf8);
  const uint32_t Len = static_cast<uint32_t>(FUtf8.size() - At - 4);
  FUtf8 += '\0';
  SetLongWord(reinterpret_cast<uint8_t*>(FUtf8.data()), At, Len | (Exact ? 0 : Utf8Inexact));
  SetLongWord(h, ed_Utf8, static_cast<uint32_t>(At + 1));
  return At;
}

std::string_view TSST::Utf8(int32_t aEntry) const {
  const size_t At = Utf8Form(aEntry);
  const uint32_t Len = GetLongWord(reinterpret_cast<const uint8_t*>(FUtf8.data()), At) & ~Utf8Inexact;
  return std::string_view(FUtf8.data() + At + 4, Len);
}

bool TSST::Utf8Exact(int32_t aEntry) const {
  const size_t At = Utf8Form(aEntry);
  return (GetLongWord(reinterpret_cast<const uint8_t*>(FUtf8.data()), At) & Utf8Inexact) == 0;
}

void TSST::PrefetchUtf8(int32_t aEntry) const {
  const uint32_t Known = GetLongWord(MemSST.Buffer.get() + aEntry, ed_Utf8);
  if (Known != 0) __builtin_prefetch(FUtf8.data() + (Known - 1));
}

void TSST::PrepareUtf8() const {
  // Most texts are short and plain: about their image's size, plus the word and the zero.
  FUtf8.reserve(FUtf8.size() + static_cast<size_t>(MemSST.UsedSize) + 2 * FList.size());
  for (const int32_t e : FList) (void)Utf8Form(e);
}

// --- TSST: hash index ----------------------------------------------------------
// Linear probing; a slot keeps the image hash so that growing never rehashes
// the strings and a mismatch almost never touches the entry. Among equal
// images (a file may hold duplicates) the one placed first is found.

void TSST::IndexPlace(int32_t aEntry, uint32_t aHash) noexcept {
  const size_t Mask = FIndexSize - 1;
  size_t i = aHash & Mask;
  while (FIndex[i].Entry >= 0) i = (i + 1) & Mask;
  FIndex[i] = TSlot{aEntry, aHash};
  ++FIndexUsed;
}

// Room for aUsed entries at a load of at most 3/4.
void TSST::IndexGrow(size_t aUsed) {
  if (FIndexSize != 0 && aUsed * 4 <= FIndexSize * 3) return;
  size_t Size = std::max<size_t>(16, FIndexSize);
  while (aUsed * 4 > Size * 3) Size *= 2;
  const size_t OldSize = FIndexSize;
  // The old slots move behind the new ones, are placed again from there, and
  // their room is given back. A failure leaves the index as it was.
  auto* p = static_cast<TSlot*>(std::realloc(FIndex.get(), (Size + OldSize) * sizeof(TSlot)));
  if (p == nullptr) throw std::bad_alloc();
  (void)FIndex.release();  // realloc has taken the old block over
  FIndex.reset(p);
  if (OldSize > 0) std::memmove(p + Size, p, OldSize * sizeof(TSlot));
  std::fill(p, p + Size, TSlot{});
  FIndexSize = Size;
  FIndexUsed = 0;
  for (size_t i = Size; i < Size + OldSize; ++i)
    if (p[i].Entry >= 0) IndexPlace(p[i].Entry, p[i].Hash);
  if (OldSize > 0)
    if (void* q = std::realloc(p, Size * sizeof(TSlot))) {
      (void)FIndex.release();
      FIndex.reset(static_cast<TSlot*>(q));
    }
}

void TSST::BuildIndex() {
  DropIndex();
  IndexGrow(FList.size() + 1);
  for (size_t i = 0; i < FList.size(); ++i) {
    if (i + PrefetchAhead < FList.size()) Prefetch(GetEntry(FList[i + PrefetchAhead]));
    const int32_t e = FList[i];
    IndexPlace(e, HashEntry(e));
  }
  FIndexBuilt = true;
}

void TSST::DropIndex() noexcept {
  FIndex.reset();
  FIndexSize = 0;
  FIndexUsed = 0;
  FIndexBuilt = false;
}

int32_t TSST::FindPlain(std::u16string_view s, uint32_t aHash) const {
  const size_t Mask = FIndexSize - 1;
  for (size_t i = aHash & Mask;; i = (i + 1) & Mask) {
    const TSlot Slot = FIndex[i];
    if (Slot.Entry < 0) return -1;
    // A slot keeps its entry's true hash, so a match under a guessed hash
    // means the guess was right and this is the entry the true hash finds.
    if (Slot.Hash == aHash && SamePlainImage(GetEntry(Slot.Entry) + SSTHeaderSize, s)) return Slot.Entry;
  }
}

int32_t TSST::IndexFind(int32_t aEntry, int32_t aLength, uint32_t aHash) const {
  const size_t Mask = FIndexSize - 1;
  const uint8_t* Img = GetEntry(aEntry) + SSTHeaderSize;
  const size_t n = static_cast<size_t>(aLength - SSTHeaderSize);
  for (size_t i = aHash & Mask;; i = (i + 1) & Mask) {
    const TSlot s = FIndex[i];
    if (s.Entry < 0) return -1;
    // The count, flags and run count lead the image, so equal first n bytes
    // mean equal images; and n bytes from an older entry stay inside what has
    // been written, which ends with the image being looked up.
    if (s.Hash == aHash && SameBytes(GetEntry(s.Entry) + SSTHeaderSize, Img, n)) return s.Entry;
  }
}

// --- TSST: table operations --------------------------------------------------

void TSST::Load(const TSSTRecord& aSSTRecord) {
  const TBaseRecord* r = &aSSTRecord;
  int32_t Pos = 4;
  uint8_t b[4];
  ReadMem(r, Pos, 4, b);
  const uint32_t Unique = GetLongWord(b, 0);
  // Room for the whole table at once, from the size of its records: a buffer
  // grown by moving loses its large pages, and a large table is read at random
  // by its cells (through the list) while they load and save. An image takes
  // about the bytes of its string in the records, and a string at least 3 of
  // them, whatever the count claims; a table that needs more still grows.
  int64_t Bytes = r->DataSize();
  for (const TContinueRecord* c = r->Continue(); c != nullptr; c = c->Continue()) Bytes += c->DataSize();
  const size_t MaxStrings = static_cast<size_t>(std::min<int64_t>(Unique, Bytes / 3));
  const int64_t Room = MemSST.UsedSize + Bytes + SSTHeaderSize * static_cast<int64_t>(MaxStrings);
  if (Room <= std::numeric_limits<int32_t>::max() && static_cast<size_t>(Room) > MemSST.Capacity)
    ResizeBuffer(static_cast<size_t>(Room), static_cast<size_t>(Room) >= LargeLoadedTable);
  if (FList.capacity() < FList.size() + MaxStrings) {
    FList.reserve(FList.size() + MaxStrings);
    if (MaxStrings * sizeof(int32_t) >= LargeLoadedTable) AdviseLargePages(FList.data(), FList.capacity() * sizeof(int32_t));
  }
  for (uint32_t i = 0; i < Unique; ++i) {
    TExcelString s(2, r, Pos);
    int32_t Entry = ReserveEntry(SSTHeaderSize + s.TotalSize());
    s.CopyToPtr(GetEntry(Entry), SSTHeaderSize);
    const int32_t Length = SSTLength(Entry);
    CommitEntry(Entry, Length, FIndexBuilt ? HashEntry(Entry) : 0);
  }
}

void TSST::Renumber() {
  if (FSortedCount == FList.size()) {
    FSSTSize = WriteSST<false>(nullptr);
    return;
  }
  for (size_t i = 0; i < FList.size(); ++i)
    SetLongWord(GetEntry(FList[i]), ed_PosInTable, static_cast<uint32_t>(i));
  FSSTSize = -1;
}

namespace {

// Images at least this long are few (each fills that much of the buffer) and
// are sorted together; shorter ones are grouped by length first.
constexpr uint32_t LongImage = 4096;
// Ranges this small are sorted by comparison.
constexpr size_t SmallRange = 32;
// Ranges up to this many keys are distributed through a scratch copy, which
// is much faster than permuting in place; larger ones (one length shared by
// very many strings) are permuted in place, so that the scratch stays small.
constexpr size_t ScratchKeys = 65536;

struct TSortKey {
  uint64_t Digit;  // image bytes [Depth, Depth + 8), big-endian, zero past the end
  uint32_t Len;    // of the image
  int32_t Entry;
};

// The 8 bytes at p as a big-endian number.
inline uint64_t LoadBE64(const uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(Load64(p));
  if constexpr (std::endian::native == std::endian::big) return Load64(p);
#endif
  uint64_t k = 0;
  for (uint32_t i = 0; i < 8; ++i) k = (k << 8) | p[i];
  return k;
}

uint64_t LoadDigit(const uint8_t* Img, uint32_t Len, uint32_t Depth) {
  if (Depth + 8 <= Len) return LoadBE64(Img + Depth);
  // The bytes left, then zeros; nothing past the image is read: a long
  // enough image gives its last 8 bytes, shifted.
  const uint32_t Left = Depth < Len ? Len - Depth : 0;
  if (Left == 0) return 0;
  if (Len >= 8) return LoadBE64(Img + Len - 8) << (8 * (8 - Left));
  uint64_t k = 0;
  for (uint32_t i = 0; i < Left; ++i) k = (k << 8) | Img[Depth + i];
  return k << (8 * (8 - Left));
}

// Byte b of a key as the sort sees it: the length's 4 bytes, then the digit's 8.
inline unsigned KeyByte(const TSortKey& k, unsigned b) {
  return b < 4 ? (k.Len >> (24 - 8 * b)) & 0xFF : static_cast<unsigned>(k.Digit >> (56 - 8 * (b - 4))) & 0xFF;
}

// Entry order (image length, then image bytes; equal images by offset, which
// keeps them in the order they were added): a most-significant-byte-first
// radix sort over keys that carry 8 image bytes beside the offset, so most
// steps never touch the buffer. Ranges that share the length and all 8 bytes
// load the next 8.
class TEntrySorter {
public:
  // Sorts of at most MaxCount entries: the keys are allocated once, to size.
  TEntrySorter(const uint8_t* aBuf, size_t MaxCount) : Buf(aBuf) {
    Keys.reserve(MaxCount);
    Scratch.reserve(std::min(MaxCount, ScratchKeys));
  }

  // Sorts the entries a[0, n); Len is their image length when they share it, else 0.
  void Sort(int32_t* a, size_t n, uint32_t Len) {
    Keys.resize(n);
    if (Scratch.size() < std::min(n, ScratchKeys)) Scratch.resize(std::min(n, ScratchKeys));
    for (size_t i = 0; i < n; ++i) {
      if (i + PrefetchAhead < n) Prefetch(Buf + a[i + PrefetchAhead] + SSTHeaderSize);
      const uint8_t* Img = Buf + a[i] + SSTHeaderSize;
      const uint32_t l = Len != 0 ? Len : static_cast<uint32_t>(ImageLength(Img));
      Keys[i] = TSortKey{LoadDigit(Img, l, 0), l, a[i]};
    }
    Todo.clear();
    Todo.push_back({0, n, 0});
    while (!Todo.empty()) {
      const TRange r = Todo.back();
      Todo.pop_back();
      SortRange(Keys.data() + r.Begin, r.End - r.Begin, r.Depth);
    }
    for (size_t i = 0; i < n; ++i) a[i] = Keys[i].Entry;
  }

private:
  struct TRange {
    size_t Begin, End;
    uint32_t Depth;
  };

  const uint8_t* Img(const TSortKey& k) const { return Buf + k.Entry + SSTHeaderSize; }

  void Reload(TSortKey* k, size_t n, uint32_t Depth) const {
    for (size_t i = 0; i < n; ++i) {
      if (i + PrefetchAhead < n) Prefetch(Img(k[i + PrefetchAhead]) + Depth);
      k[i].Digit = LoadDigit(Img(k[i]), k[i].Len, Depth);
    }
  }

  void SmallSort(TSortKey* k, size_t n, uint32_t Depth) const {
    std::sort(k, k + n, [this, Depth](const TSortKey& x, const TSortKey& y) {
      if (x.Len != y.Len) return x.Len < y.Len;
      if (x.Digit != y.Digit) return x.Digit < y.Digit;
      if (Depth + 8 < x.Len) {
        int c = std::memcmp(Img(x) + Depth + 8, Img(y) + Depth + 8, x.Len - Depth - 8);
        if (c != 0) return c < 0;
      }
      return x.Entry < y.Entry;
    });
  }

  // Keys k[0, n) agree on their first Depth image bytes.
  void SortRange(TSortKey* k, size_t n, uint32_t Depth) {
    if (n < SmallRange) {
      SmallSort(k, n, Depth);
      return;
    }
    // The first byte where the keys differ.
    unsigned b;
    for (;;) {
      uint32_t LenDiff = 0;
      uint64_t DigitDiff = 0;
      for (size_t i = 1; i < n; ++i) {
        LenDiff |= k[i].Len ^ k[0].Len;
        DigitDiff |= k[i].Digit ^ k[0].Digit;
      }
      if (LenDiff != 0) {
        b = static_cast<unsigned>(std::countl_zero(LenDiff)) / 8;
        break;
      }
      if (DigitDiff != 0) {
        b = 4 + static_cast<unsigned>(std::countl_zero(DigitDiff)) / 8;
        break;
      }
      if (Depth + 8 >= k[0].Len) {
        // Equal images.
        std::sort(k, k + n, [](const TSortKey& x, const TSortKey& y) { return x.Entry < y.Entry; });
        return;
      }
      Depth += 8;
      Reload(k, n, Depth);
    }
    // Distribution on byte b. Only the buckets from the lowest byte value to
    // the highest are walked: a range mostly spreads over a few values.
    size_t Count[256] = {};
    unsigned Lo = 255, Hi = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned c = KeyByte(k[i], b);
      ++Count[c];
      Lo = std::min(Lo, c);
      Hi = std::max(Hi, c);
    }
    size_t Next[256], End[256];
    for (size_t c = Lo, s = 0; c <= Hi; ++c) {
      Next[c] = s;
      s += Count[c];
      End[c] = s;
    }
    if (n <= Scratch.size()) {
      for (size_t i = 0; i < n; ++i) Scratch[Next[KeyByte(k[i], b)]++] = k[i];
      std::copy(Scratch.begin(), Scratch.begin() + static_cast<std::ptrdiff_t>(n), k);
    } else {
      for (unsigned c = Lo; c <= Hi; ++c) {
        while (Next[c] < End[c]) {
          TSortKey x = k[Next[c]];
          unsigned d = KeyByte(x, b);
          while (d != c) {
            std::swap(x, k[Next[d]++]);
            d = KeyByte(x, b);
          }
          k[Next[c]++] = x;
        }
      }
    }
    const size_t Base = static_cast<size_t>(k - Keys.data());
    for (size_t c = Lo, s = 0; c <= Hi; s += Count[c], ++c) {
      if (Count[c] < 2) continue;
      if (Count[c] < SmallRange)
        SmallSort(k + s, Count[c], Depth);
      else
        Todo.push_back({Base + s, Base + s + Count[c], Depth});
    }
  }

  const uint8_t* Buf;
  std::vector<TSortKey> Keys, Scratch;
  std::vector<TRange> Todo;
};

// Sorts the entries a[0, n) into entry order. Grouping by length first keeps
// the keys to one group at a time: little memory, and keys that stay in cache.
void SortEntries(const uint8_t* Buf, int32_t* a, size_t n) {
  if (n < 2) return;
  if (n < SmallRange * 4) {
    TEntrySorter(Buf, n).Sort(a, n, 0);
    return;
  }
  auto Group = [Buf](int32_t e) {
    return static_cast<uint32_t>(std::min<int64_t>(ImageLength(Buf + e + SSTHeaderSize), LongImage));
  };
  std::vector<size_t> Start(LongImage + 2, 0);
  for (size_t i = 0; i < n; ++i) ++Start[Group(a[i]) + 1];
  size_t MaxCount = 0;
  for (size_t g = 1; g < Start.size(); ++g) {
    MaxCount = std::max(MaxCount, Start[g]);
    Start[g] += Start[g - 1];
  }
  std::vector<int32_t> Grouped(n);
  {
    std::vector<size_t> Next(Start.begin(), Start.end() - 1);
    for (size_t i = 0; i < n; ++i) Grouped[Next[Group(a[i])]++] = a[i];
  }
  TEntrySorter Sorter(Buf, MaxCount);
  for (size_t g = 0; g + 1 < Start.size(); ++g)
    if (Start[g + 1] - Start[g] > 1)
      Sorter.Sort(Grouped.data() + Start[g], Start[g + 1] - Start[g], g < LongImage ? static_cast<uint32_t>(g) : 0);
  std::copy(Grouped.begin(), Grouped.end(), a);
}

}  // namespace

void TSST::EnsureSorted() {
  if (FSortedCount == FList.size()) return;
  const size_t Added = FList.size() - FSortedCount;
  // Sorting this much is a save or the end of a load: the index is not needed
  // until the next lookup, which builds it again; until then its memory is
  // free for the sort and the save.
  if (Added * 2 >= FList.size()) DropIndex();
  // Only what was added since the last sort needs sorting; the rest merges in.
  SortEntries(MemSST.Buffer.get(), FList.data() + FSortedCount, Added);
  if (FSortedCount > 0) {
    auto Less = [this](int32_t a, int32_t b) {
      int c = CompareSSTEntry(a, b);
      return c != 0 ? c < 0 : a < b;
    };
    std::inplace_merge(FList.begin(), FList.begin() + static_cast<std::ptrdiff_t>(FSortedCount), FList.end(), Less);
  }
  FSortedCount = FList.size();
  Renumber();
}

void TSST::Sort() { EnsureSorted(); }

int32_t TSST::AddStringEntry(std::u16string_view s) {
  if (s.size() > 0xFFFF) RaiseMsg(msg::ErrInvalidStringRecord);
  if (!FIndexBuilt) BuildIndex();
  // Most texts are already in the table: looked up straight from the text,
  // under the hinted hash when there is one, their image is never built.
  uint32_t Hint = 0;
  const bool Hinted = TakeHint(s.size(), Hint);
  int32_t Found = Hinted ? FindPlain(s, Hint) : -1;
  if (Found < 0) {
    bool Wide;
    const uint32_t Hash = PlainHash(s, Wide);
    if (!Hinted || Hash != Hint) Found = FindPlain(s, Hash);
    if (Found < 0) {
      int32_t Length;
      const int32_t Entry = PlaceImage(s, TRTFRunList(), Wide, Length);
      Found = CommitEntry(Entry, Length, Hash);
    }
  }
  AddSSTRef(Found);
  return Found;
}

int32_t TSST::AddStringEntry(std::u16string_view s, const TRTFRunList& RTFRuns) {
  if (RTFRuns.empty()) return AddStringEntry(s);
  if (!FIndexBuilt) BuildIndex();
  int32_t Length;
  uint32_t Hash;
  const int32_t Entry = BuildEntry(s, RTFRuns, Length, Hash);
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
  if (!FIndexBuilt) BuildIndex();
  int32_t Length;
  uint32_t Hash;
  const int32_t Entry = BuildEntry(s, RTFRuns, Length, Hash);
  const int32_t Found = IndexFind(Entry, Length, Hash);
  if (Found >= 0) {
    Index = PosInTable(Found);
    return true;
  }
  auto It = std::lower_bound(FList.begin(), FList.end(), Entry,
                             [this](int32_t a, int32_t b) { return CompareSSTEntry(a, b) < 0; });
  Index = It - FList.begin();
  return false;
}

void TSST::PrepareAdds(size_t MaxStrings) {
  if (MaxStrings > FList.capacity()) FList.reserve(MaxStrings);
  if (!FIndexBuilt) BuildIndex();
}

void TSST::FixRefs() {
  if (!FRefsCounted) return;
  size_t Kept = 0, KeptSorted = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    if (i + PrefetchAhead < FList.size()) Prefetch(GetEntry(FList[i + PrefetchAhead]));
    int32_t e = FList[i];
    if (SSTRefs(e) == 0) continue;
    if (i < FSortedCount) ++KeptSorted;
    FList[Kept++] = e;
  }
  if (Kept == FList.size()) return;
  FList.resize(Kept);
  FSortedCount = KeptSorted;
  // Removing entries from the index one by one would hash each of them; the
  // next lookup builds it from what is left instead.
  DropIndex();
  Renumber();
}

void TSST::Clear() {
  MemSST = TMemSST();
  std::string().swap(FUtf8);
  FHintFirst = FHintNext = 0;
  std::vector<int32_t>().swap(FList);
  DropIndex();
  FSortedCount = 0;
  FSSTSize = -1;
}

// --- TSST: writing -------------------------------------------------------------

// Writes (DoWrite) or only measures the SST record and its CONTINUE records;
// both follow the same steps, so the size always matches the bytes written.
template <bool DoWrite>
int64_t TSST::WriteSST(TOle2File* DataStream) {
  const size_t n = FList.size();
  std::vector<uint8_t> Buf;
  int64_t BeginRecordPos = 0;
  if constexpr (DoWrite) {
    Buf.assign(RecordBuffSize, 0);
    BeginRecordPos = DataStream->Position();
    uint32_t cstTotal = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + PrefetchAhead < n) Prefetch(GetEntry(FList[i + PrefetchAhead]));
      uint8_t* e = GetEntry(FList[i]);
      uint32_t Refs = GetLongWord(e, ed_Refs);
      if (Refs == 0) RaiseMsg(ErrRefsShouldBePositive);
      // Measuring numbered the entries already; only a wrong number is
      // written, so that cells saved on another thread meanwhile read a
      // number nobody writes.
      if (GetLongWord(e, ed_PosInTable) != i) SetLongWord(e, ed_PosInTable, static_cast<uint32_t>(i));
      cstTotal += Refs;
    }
    SetWord(Buf.data(), 0, xlr_SST);
    SetLongWord(Buf.data(), 4, cstTotal);
    SetLongWord(Buf.data(), 8, static_cast<uint32_t>(n));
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
  auto Put = [&](const uint8_t* p, int32_t Count) {
    if constexpr (DoWrite) std::memcpy(Buf.data() + BufferPos, p, static_cast<size_t>(Count));
    BufferPos += Count;
  };
  // Runs and far-east data: pieces that end on a multiple of 4 bytes of room,
  // continued without a flags byte.
  auto WriteArray = [&](const uint8_t* p, int64_t Count) {
    while (Count > 0) {
      int32_t Piece = static_cast<int32_t>(std::min<int64_t>(Count, ((RecordBuffSize - BufferPos) / 4) * 4));
      Put(p, Piece);
      p += Piece;
      Count -= Piece;
      if (Count > 0) AddContinue();
    }
  };

  for (size_t i = 0; i < n; ++i) {
    if (i + PrefetchAhead < n) Prefetch(GetEntry(FList[i + PrefetchAhead]));
    if (RecordBuffSize - BufferPos < MinStringRoom) AddContinue();
    uint8_t* e = GetEntry(FList[i]);
    if constexpr (DoWrite) {
      SetLongWord(e, ed_AbsStreamPos, static_cast<uint32_t>(BeginRecordPos + BufferPos));
      SetWord(e, ed_RecordStreamPos, static_cast<uint16_t>(BufferPos));
    } else {
      SetLongWord(e, ed_PosInTable, static_cast<uint32_t>(i));
    }
    const uint8_t* p = e + SSTHeaderSize;

    // Most strings fit in the record as they are stored: count, flags and
    // characters go in one piece. A 16-bit string made only of characters
    // below U+0100 is written 8-bit and takes the long way.
    const int32_t Count = GetWord(p, 0);
    const uint8_t Flags = p[2];
    if ((Flags & (TExcelString::fl_RichText | TExcelString::fl_FarEast)) == 0) {
      const int32_t Room = RecordBuffSize - BufferPos;
      if ((Flags & TExcelString::fl_Wide) == 0) {
        if (3 + Count <= Room) {
          Put(p, 3 + Count);
          continue;
        }
      } else if (3 + 2 * Count <= Room && !AllCompressible(p + 3, Count)) {
        Put(p, 3 + 2 * Count);
        continue;
      }
    }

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
            for (int32_t j = 0; j < CharsCompressed; ++j) d[j] = Chars[2 * (StPos + j)];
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
  EnsureSorted();
  WriteSST<true>(&DataStream);
  WriteExtSST(DataStream);
}

// Sizes depend only on the list and its entries, so the size measured when the
// list last changed holds until it changes again.
int64_t TSST::SSTRecordSize() {
  EnsureSorted();
  if (FSSTSize < 0) FSSTSize = WriteSST<false>(nullptr);
  return FSSTSize;
}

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
  SaveDataToStream(Workbook, Data.data());
}

uint32_t TLabelSSTRecord::LoadedIndex() const { return GetLongWord(Data.data(), 6); }

void TLabelSSTRecord::AttachToSST(TSST* aSST) {
  uint32_t Index = LoadedIndex();
  if (aSST == nullptr || Index >= aSST->Count()) RaiseMsg(msg::ErrExcelInvalid);
  AttachEntry(aSST, aSST->Items(Index));
}

void TLabelSSTRecord::AttachEntry(TSST* aSST, int32_t aEntry) {
  int32_t Old = pSSTEntry;
  TSST* OldSST = SST;
  SST = aSST;
  pSSTEntry = aEntry;
  aSST->AddSSTRef(aEntry);
  if (Old >= 0 && OldSST != nullptr) OldSST->DecSSTRef(Old);
}

// --- TSSTAttacher ---------------------------------------------------------------

void TSSTAttacher::Add(TLabelSSTRecord& Cell) { Queue(TPending{&Cell, nullptr, 0, Cell.LoadedIndex(), -1}); }

void TSSTAttacher::Add(TCellRecordList& List, size_t Pos) {
  Queue(TPending{nullptr, &List, static_cast<uint32_t>(Pos), List.LoadedTextIndex(Pos), -1});
}

void TSSTAttacher::Queue(const TPending& aPending) {
  const uint32_t Index = aPending.Index;
  if (FSST == nullptr || Index >= FSST->Count()) RaiseMsg(msg::ErrExcelInvalid);
  if (FNext - FFirst == RingSize) Attach(FRing[FFirst++ % RingSize]);
  // The cell added Lag cells ago has its list slot in by now. An uncounted
  // compact text never reads its entry.
  if (FNext - FFirst >= Lag && (FSST->FCountLoadedRefs || FRing[(FNext - Lag) % RingSize].Cell != nullptr)) {
    TPending& p = FRing[(FNext - Lag) % RingSize];
    p.Entry = FSST->FList[p.Index];
    Prefetch(FSST->GetEntry(p.Entry));
  }
  Prefetch(FSST->FList.data() + Index);
  FRing[FNext++ % RingSize] = aPending;
}

void TSSTAttacher::Attach(TPending& p) {
  if (p.Entry < 0) p.Entry = FSST->FList[p.Index];
  if (p.Cell != nullptr) p.Cell->AttachEntry(FSST, p.Entry);
  else p.List->AttachTextAt(p.Pos, p.Entry, FSST->FCountLoadedRefs);
}

void TSSTAttacher::Flush() {
  while (FFirst != FNext) Attach(FRing[FFirst++ % RingSize]);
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
  pSSTEntry = SST->AddStringEntry(s);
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

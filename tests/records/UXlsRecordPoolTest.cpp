#include "records/UXlsRecordPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "formula/UXlsFormula.h"
#include "records/UXlsBaseRecords.h"
#include "records/UXlsReferences.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsSheet.h"
#include "styles/UXlsSST.h"

#if defined(__SANITIZE_ADDRESS__)
#define ROWVAULT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROWVAULT_TEST_ASAN 1
#endif
#endif

#if defined(__linux__) && !defined(ROWVAULT_TEST_ASAN)
#include <sys/resource.h>
#endif

namespace rowvault {
namespace {

constexpr size_t kChunk = TRecordPool::ChunkSize;

size_t SlotOf(size_t aSize) { return (aSize + TRecordPool::SlotGranule - 1) / TRecordPool::SlotGranule * TRecordPool::SlotGranule; }

uintptr_t ChunkAddress(const void* p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kChunk - 1}; }

// A record of a chosen size, to reach every size class and the fall-through.
template <size_t Pad, size_t Align = alignof(TBaseRecord)>
class alignas(Align) TPaddedRecord : public TBaseRecord {
public:
  TPaddedRecord() : TBaseRecord(0x1234, TRecordData()) {}
  unsigned char Pad_[Pad] = {};
};

// --- Layout ----------------------------------------------------------------------

TEST(RecordLayout, DerivedMembersFillTheBaseTailAndNoRecordGrows) {
  struct TCase {
    const char* Name;
    size_t Size;
    size_t Max64;
    size_t Max32;
  };
  const TCase cases[] = {
      {"TBaseRecord", sizeof(TBaseRecord), 32, 24},
      {"TCellRecord", sizeof(TCellRecord), 32, 24},
      {"TBlankRecord", sizeof(TBlankRecord), 32, 24},
      {"TNumberRecord", sizeof(TNumberRecord), 32, 24},
      {"TRKRecord", sizeof(TRKRecord), 32, 24},
      {"TRowRecord", sizeof(TRowRecord), 32, 24},
      {"TLabelSSTRecord", sizeof(TLabelSSTRecord), 40, 32},
      {"TMulRKRecord", sizeof(TMulRKRecord), 32, 28},
      {"TMulBlankRecord", sizeof(TMulBlankRecord), 32, 28},
      {"TGutsRecord", sizeof(TGutsRecord), 32, 28},
      {"TFormulaRecord", sizeof(TFormulaRecord), 40, 32},
      {"TNameRecord", sizeof(TNameRecord), 32, 24},
      {"TSupBookRecord", sizeof(TSupBookRecord), 72, 48},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_LE(c.Size, sizeof(void*) == 8 ? c.Max64 : c.Max32);
  }
  // The point of the layout: the text cell, a million times in a full sheet.
  // No CONTINUE link in the object, and the cell's first member in the base's
  // tail padding.
  EXPECT_EQ(sizeof(TLabelSSTRecord), sizeof(void*) == 8 ? 40u : 32u);
}

// --- Size classes ----------------------------------------------------------------

class RecordPool : public ::testing::Test {
protected:
  TRecordPoolStats Before = TRecordPool::Stats();
};

TEST_F(RecordPool, SizesUpToTheLimitArePooledByClassLargerOnesAreNot) {
  std::vector<std::pair<void*, size_t>> held;
  size_t bytes = 0;
  for (size_t size = 1; size <= TRecordPool::MaxPooledSize + 40; ++size) {
    SCOPED_TRACE(size);
    void* p = TRecordPool::Allocate(size);
    held.emplace_back(p, size);
    const bool pooled = size <= TRecordPool::MaxPooledSize;
    if (pooled) bytes += SlotOf(size);
    const TRecordPoolStats s = TRecordPool::Stats();
    EXPECT_EQ(s.LiveBytes - Before.LiveBytes, bytes);
    // Aligned to the largest power of two dividing the slot, up to 64: enough
    // for any type of that size.
    const size_t slot = SlotOf(size);
    const size_t align = pooled ? std::min<size_t>(slot & (~slot + 1), 64) : alignof(std::max_align_t);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
    std::memset(p, 0xA5, size);
  }
  // Two objects of one class come from one chunk while it has room.
  void* a = TRecordPool::Allocate(48);
  void* b = TRecordPool::Allocate(41);
  EXPECT_EQ(ChunkAddress(a), ChunkAddress(b));
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 48);
  TRecordPool::Free(b, 41);
  TRecordPool::Free(a, 48);
  for (auto [p, size] : held) TRecordPool::Free(p, size);
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects);
  EXPECT_EQ(TRecordPool::Stats().LiveBytes, Before.LiveBytes);
}

TEST_F(RecordPool, RecordsAreServedAndGivenBackByTheirDynamicSize) {
  struct TCase {
    const char* Name;
    std::unique_ptr<TBaseRecord> (*Make)();
    size_t Size;
    bool Pooled;
    size_t Align;
  };
  const TCase cases[] = {
      {"TBaseRecord", [] { return std::make_unique<TBaseRecord>(0x1234, TRecordData(4)); }, sizeof(TBaseRecord), true, 8},
      {"TLabelSSTRecord", []() -> std::unique_ptr<TBaseRecord> { return std::make_unique<TLabelSSTRecord>(1, 2, 15, nullptr); },
       sizeof(TLabelSSTRecord), true, 8},
      {"largest pooled",
       []() -> std::unique_ptr<TBaseRecord> { return std::make_unique<TPaddedRecord<TRecordPool::MaxPooledSize - sizeof(TBaseRecord)>>(); },
       TRecordPool::MaxPooledSize, true, 64},
      {"larger", []() -> std::unique_ptr<TBaseRecord> { return std::make_unique<TPaddedRecord<200>>(); }, 0, false, 8},
      {"over-aligned", []() -> std::unique_ptr<TBaseRecord> { return std::make_unique<TPaddedRecord<8, 128>>(); }, 0, false, 128},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TBaseRecord> r = c.Make();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.get()) % c.Align, 0u);
    const TRecordPoolStats s = TRecordPool::Stats();
    EXPECT_EQ(s.LiveObjects - Before.LiveObjects, c.Pooled ? 1u : 0u);
    EXPECT_EQ(s.LiveBytes - Before.LiveBytes, c.Pooled ? SlotOf(c.Size) : 0u);
    r.reset();  // through the base: the virtual destructor brings the size
    EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects);
    EXPECT_EQ(TRecordPool::Stats().LiveBytes, Before.LiveBytes);
  }
}

TEST_F(RecordPool, AConstructorThatRaisesGivesItsSlotBack) {
  const uint8_t body[4] = {1, 0, 2, 0};
  EXPECT_THROW(std::make_unique<TCellRecord>(xlr_NUMBER, TRecordData(body, sizeof body)), Exception);
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects);
}

TEST_F(RecordPool, AFreedSlotIsServedAgainInItsClassOnly) {
  void* keep = TRecordPool::Allocate(40);  // the chunk stays, so does the slot below
  void* p = TRecordPool::Allocate(40);
  TRecordPool::Free(p, 40);
  void* other = TRecordPool::Allocate(48);
  EXPECT_NE(other, p);
  void* again = TRecordPool::Allocate(33);  // same class as 40
  EXPECT_EQ(again, p);
  TRecordPool::Free(again, 33);
  TRecordPool::Free(other, 48);
  TRecordPool::Free(keep, 40);
}

// --- Memory going back ------------------------------------------------------------

// Enough cells to fill a few hundred chunks.
std::vector<std::unique_ptr<TCellRecord>> MakeCells(size_t n) {
  std::vector<std::unique_ptr<TCellRecord>> cells;
  cells.reserve(n);
  for (size_t i = 0; i < n; ++i)
    cells.push_back(std::make_unique<TLabelSSTRecord>(static_cast<uint16_t>(i), static_cast<uint16_t>(i % 256), 15, nullptr));
  return cells;
}

TEST_F(RecordPool, EveryChunkGoesBackWithTheLastRecord) {
  const size_t n = 200'000;
  {
    auto cells = MakeCells(n);
    const TRecordPoolStats s = TRecordPool::Stats();
    EXPECT_GE(s.ChunkBytes - Before.ChunkBytes, n * sizeof(TLabelSSTRecord));
    // Whole chunks and one header each: little beyond the objects themselves.
    EXPECT_LE(s.ChunkBytes - Before.ChunkBytes, n * sizeof(TLabelSSTRecord) * 102 / 100 + 2 * kChunk);
  }
  const TRecordPoolStats after = TRecordPool::Stats();
  EXPECT_EQ(after.LiveObjects, Before.LiveObjects);
  if (Before.LiveObjects == 0) {
    EXPECT_EQ(after.Chunks, 0u);
    EXPECT_EQ(after.ChunkBytes, 0u);
  } else {
    EXPECT_LE(after.Chunks, Before.Chunks + 1);  // at most a spare of this class
  }
}

TEST_F(RecordPool, AnEmptyChunkGoesBackWhileOtherRecordsLive) {
  const size_t n = 100'000;
  auto cells = MakeCells(n);
  const size_t held = TRecordPool::Stats().Chunks;
  // The last record stays, and keeps its chunk.
  for (size_t i = 0; i + 1 < n; ++i) cells[i].reset();
  const TRecordPoolStats s = TRecordPool::Stats();
  EXPECT_EQ(s.LiveObjects, Before.LiveObjects + 1);
  EXPECT_LE(s.Chunks, Before.Chunks + 2);  // its chunk and one spare
  EXPECT_GT(held, s.Chunks + 10);
  EXPECT_EQ(cells[n - 1]->GetRow(), static_cast<uint16_t>(n - 1));
}

TEST_F(RecordPool, AFullSheetAfterAnotherReusesItsChunks) {
  // A huge sheet, then a small one: only the small one's memory stays.
  { auto big = MakeCells(300'000); }
  auto small = MakeCells(1'000);
  EXPECT_LE(TRecordPool::Stats().ChunkBytes, Before.ChunkBytes + 2 * kChunk);
}

// --- Threads ------------------------------------------------------------------------

TEST_F(RecordPool, RecordsMadeOnOneThreadAreFreedOnAnother) {
  const size_t n = 100'000;
  std::vector<std::unique_ptr<TCellRecord>> cells;
  std::thread maker([&] { cells = MakeCells(n); });
  maker.join();
  std::atomic<size_t> wrong{0};
  std::thread freer([&] {
    for (size_t i = 0; i < n; ++i) {
      if (cells[i]->GetRow() != static_cast<uint16_t>(i) || cells[i]->GetXF() != 15) ++wrong;
      cells[i].reset();
    }
  });
  freer.join();
  EXPECT_EQ(wrong.load(), 0u);
  // The maker's chunks went back, though it never freed a thing.
  const TRecordPoolStats s = TRecordPool::Stats();
  EXPECT_EQ(s.LiveObjects, Before.LiveObjects);
  if (Before.LiveObjects == 0) {
    EXPECT_EQ(s.Chunks, 0u);
  } else {
    EXPECT_LE(s.Chunks, Before.Chunks + 1);
  }
}

TEST_F(RecordPool, ThreadsAllocatingAndFreeingAtOnceKeepEveryObjectIntact) {
  // Each thread keeps a window of objects of mixed sizes, each stamped with a
  // pattern; it frees some itself and posts some to the next thread, which frees
  // them while their maker goes on. More threads at once than pools a thread can
  // own: the rest share pools.
  constexpr int kThreads = 40;
  constexpr int kOps = 15'000;
  struct TObject {
    uint8_t* P;
    size_t Size;
    uint8_t Stamp;
  };
  auto Check = [](const TObject& o) {
    for (size_t i = 0; i < o.Size; ++i)
      if (o.P[i] != static_cast<uint8_t>(o.Stamp + i)) return false;
    return true;
  };
  struct TMailbox {
    std::mutex Lock;
    std::vector<TObject> Objects;
  };
  std::vector<TMailbox> mail(kThreads);
  std::atomic<size_t> corrupted{0};
  std::atomic<int> started{0};
  auto Release = [&](const TObject& o) {
    if (!Check(o)) ++corrupted;
    TRecordPool::Free(o.P, o.Size);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) * 7919u + 1);
      std::vector<TObject> live, received;
      TMailbox& next = mail[static_cast<size_t>((t + 1) % kThreads)];
      TMailbox& mine = mail[static_cast<size_t>(t)];
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();
      for (int op = 0; op < kOps; ++op) {
        const uint32_t r = rng();
        if (live.size() < 256 && (live.empty() || r % 3 != 0)) {
          const size_t size = 1 + rng() % (TRecordPool::MaxPooledSize + 32);
          TObject o{static_cast<uint8_t*>(TRecordPool::Allocate(size)), size, static_cast<uint8_t>(rng())};
          for (size_t i = 0; i < size; ++i) o.P[i] = static_cast<uint8_t>(o.Stamp + i);
          live.push_back(o);
        } else {
          const size_t at = rng() % live.size();
          if (r % 2 == 0) {
            Release(live[at]);
          } else {
            std::lock_guard<std::mutex> g(next.Lock);
            next.Objects.push_back(live[at]);
          }
          live[at] = live.back();
          live.pop_back();
        }
        if (op % 64 == 0) {
          {
            std::lock_guard<std::mutex> g(mine.Lock);
            received.swap(mine.Objects);
          }
          for (const TObject& o : received) Release(o);
          received.clear();
        }
      }
      for (const TObject& o : live) Release(o);
    });
  for (auto& th : threads) th.join();
  for (TMailbox& m : mail)
    for (const TObject& o : m.Objects) Release(o);
  EXPECT_EQ(corrupted.load(), 0u);
  const TRecordPoolStats s = TRecordPool::Stats();
  EXPECT_EQ(s.LiveObjects, Before.LiveObjects);
  EXPECT_EQ(s.LiveBytes, Before.LiveBytes);
  if (Before.LiveObjects == 0) {
    EXPECT_EQ(s.Chunks, 0u);
  }
}

TEST_F(RecordPool, WorkbooksOfCellsOnSeveralThreads) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::atomic<size_t> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        auto cells = MakeCells(20'000 + static_cast<size_t>(t) * 1'000);
        for (size_t i = 0; i < cells.size(); ++i)
          if (cells[i]->GetRow() != static_cast<uint16_t>(i)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects);
}

std::set<uintptr_t> ChunksOf(const std::vector<std::unique_ptr<TCellRecord>>& aCells) {
  std::set<uintptr_t> chunks;
  for (const auto& c : aCells)
    if (c) chunks.insert(ChunkAddress(c.get()));
  return chunks;
}

// Chunks held beyond the fixture's start once every record of the test is gone.
void ExpectChunksBack(const TRecordPoolStats& aBefore) {
  const TRecordPoolStats s = TRecordPool::Stats();
  EXPECT_EQ(s.LiveObjects, aBefore.LiveObjects);
  EXPECT_EQ(s.LiveBytes, aBefore.LiveBytes);
  if (aBefore.LiveObjects == 0) {
    EXPECT_EQ(s.Chunks, 0u);
  } else {
    EXPECT_LE(s.Chunks, aBefore.Chunks + 1);
  }
}

TEST_F(RecordPool, SlotsFreedOnAnotherThreadServeTheirMakerAgainThenTheirChunksGoBack) {
  const size_t n = 60'000;
  auto cells = MakeCells(n);
  const std::set<uintptr_t> chunks = ChunksOf(cells);
  const size_t held = TRecordPool::Stats().Chunks;
  // Every other record is freed elsewhere: no chunk empties, each gets slots back.
  std::thread([&] {
    for (size_t i = 1; i < n; i += 2) cells[i].reset();
  }).join();
  auto again = MakeCells(n / 2);
  EXPECT_EQ(TRecordPool::Stats().Chunks, held);
  size_t outside = 0;
  for (const auto& c : again) outside += chunks.count(ChunkAddress(c.get())) == 0 ? 1 : 0;
  EXPECT_EQ(outside, 0u);
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i]->GetRow(), static_cast<uint16_t>(i)) << i;
  for (size_t i = 0; i < n; i += 2) EXPECT_EQ(cells[i]->GetRow(), static_cast<uint16_t>(i)) << i;
  // The rest goes, half of it on another thread again.
  std::thread([&] { again.clear(); }).join();
  cells.clear();
  ExpectChunksBack(Before);
}

TEST_F(RecordPool, RecordsFreedAwayFromTheirLiveMakerAreNotCountedAndComeBackWhenItEnds) {
  const size_t n = 30'000;
  std::vector<std::unique_ptr<TCellRecord>> cells;
  std::promise<void> made, done;
  std::thread maker([&] {
    cells = MakeCells(n);
    made.set_value();
    done.get_future().wait();  // alive and idle while its records go elsewhere
  });
  made.get_future().wait();
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects + n);
  cells.clear();
  const TRecordPoolStats s = TRecordPool::Stats();
  EXPECT_EQ(s.LiveObjects, Before.LiveObjects);
  EXPECT_EQ(s.LiveBytes, Before.LiveBytes);
  done.set_value();
  maker.join();
  EXPECT_EQ(TRecordPool::Stats().Chunks, Before.Chunks);
}

TEST_F(RecordPool, RecordsOutliveTheThreadThatMadeThemWhileAnotherThreadTakesItsPool) {
  const size_t n = 40'000;
  std::vector<std::unique_ptr<TCellRecord>> cells;
  std::thread([&] {
    cells = MakeCells(2 * n);
    cells.resize(n);  // freed by their maker, which keeps a spare chunk until it ends
  }).join();
  // The pool given back keeps the chunks with live records and no more.
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects + n);
  EXPECT_EQ(TRecordPool::Stats().Chunks, Before.Chunks + ChunksOf(cells).size());
  // Freed while no thread owns their pool.
  for (size_t i = 0; i < n / 2; ++i) cells[i].reset();
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects + n - n / 2);
  // A new thread, likely on the same pool, makes records while the rest of the
  // old ones go here; then it checks its own and ends.
  std::promise<void> made, freed;
  size_t wrong = 0;
  std::thread user([&] {
    auto mine = MakeCells(n);
    made.set_value();
    freed.get_future().wait();
    for (size_t i = 0; i < n; ++i) wrong += mine[i]->GetRow() != static_cast<uint16_t>(i) ? 1 : 0;
  });
  made.get_future().wait();
  for (size_t i = n / 2; i < n; ++i) {
    wrong += cells[i]->GetRow() != static_cast<uint16_t>(i) ? 1 : 0;
    cells[i].reset();
  }
  freed.set_value();
  user.join();
  EXPECT_EQ(wrong, 0u);
  ExpectChunksBack(Before);
  EXPECT_EQ(TRecordPool::Stats().Chunks, Before.Chunks);
}

// A thread-local object made before the thread's first record is destroyed after
// the thread has given its pool back: it still frees and makes records, and one
// of those outlives the thread.
struct TLateRecords {
  std::vector<std::unique_ptr<TCellRecord>> Cells;
  std::atomic<size_t>* Wrong = nullptr;
  std::unique_ptr<TCellRecord>* Survivor = nullptr;
  ~TLateRecords() {
    if (Wrong == nullptr) return;
    for (size_t i = 0; i < Cells.size(); ++i) *Wrong += Cells[i]->GetRow() != static_cast<uint16_t>(i) ? 1 : 0;
    Cells.clear();
    auto fresh = MakeCells(5'000);
    for (size_t i = 0; i < fresh.size(); ++i) *Wrong += fresh[i]->GetRow() != static_cast<uint16_t>(i) ? 1 : 0;
    *Survivor = std::move(fresh[7]);
  }
};
thread_local TLateRecords tLateRecords;

TEST_F(RecordPool, AThreadLocalDestroyedAfterThePoolWasGivenBackStillFreesAndMakesRecords) {
  std::atomic<size_t> wrong{0};
  std::unique_ptr<TCellRecord> survivor;
  std::thread([&] {
    tLateRecords.Wrong = &wrong;  // constructed now, before the pool is claimed
    tLateRecords.Survivor = &survivor;
    tLateRecords.Cells = MakeCells(20'000);
  }).join();
  EXPECT_EQ(wrong.load(), 0u);
  ASSERT_NE(survivor, nullptr);
  EXPECT_EQ(survivor->GetRow(), 7u);
  EXPECT_EQ(TRecordPool::Stats().LiveObjects, Before.LiveObjects + 1);
  survivor.reset();
  ExpectChunksBack(Before);
  EXPECT_EQ(TRecordPool::Stats().Chunks, Before.Chunks);
}

// --- Failures and misuse -------------------------------------------------------------

TEST_F(RecordPool, NoMemoryLeftRaisesBadAllocAfterTheNewHandler) {
#if defined(__linux__) && !defined(ROWVAULT_TEST_ASAN)
  EXPECT_THROW(TRecordPool::Allocate(SIZE_MAX / 2), std::bad_alloc);  // larger sizes: ::operator new
  // Pooled sizes: chunks until the address space runs out, in a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static int handlerCalls = 0;
        std::vector<void*> held;
        held.reserve(size_t{8} << 20);  // before the limit
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        size_t vm = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          unsigned long pages = 0;
          if (std::fscanf(f, "%lu", &pages) == 1) vm = pages * 4096;
          std::fclose(f);
        }
        limit.rlim_cur = vm + (size_t{64} << 20);
        setrlimit(RLIMIT_AS, &limit);
        std::set_new_handler([] {
          ++handlerCalls;
          std::set_new_handler(nullptr);
        });
        try {
          for (size_t i = 0; i < held.capacity(); ++i) held.push_back(TRecordPool::Allocate(TRecordPool::MaxPooledSize));
        } catch (const std::bad_alloc&) {
          std::_Exit(handlerCalls == 1 ? 0 : 2);
        }
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

#if defined(ROWVAULT_TEST_ASAN)
TEST_F(RecordPool, AUseOfAFreedRecordIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto keep = std::make_unique<TBaseRecord>(0x0001, TRecordData(2));  // the chunk stays
  EXPECT_DEATH(
      {
        auto r = std::make_unique<TBaseRecord>(0x0002, TRecordData(2));
        TBaseRecord* freed = r.get();
        r.reset();
        volatile uint16_t id = freed->Id;
        (void)id;
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace rowvault

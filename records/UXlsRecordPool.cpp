#include "records/UXlsRecordPool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <thread>
#endif

#if defined(__GLIBC__) && __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define ROWVAULT_POOL_SINGLE_THREADED_FLAG 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ROWVAULT_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROWVAULT_POOL_ASAN 1
#endif
#endif
#if defined(ROWVAULT_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// The slot operations are inlined into the fast paths; everything else stays out
// of them.
#if defined(__GNUC__)
#define ROWVAULT_POOL_HOT [[gnu::always_inline]] inline
#define ROWVAULT_POOL_COLD [[gnu::noinline]]
#else
#define ROWVAULT_POOL_HOT inline
#define ROWVAULT_POOL_COLD
#endif

namespace rowvault {

namespace {

constexpr size_t ClassCount = TRecordPool::MaxPooledSize / TRecordPool::SlotGranule;
// Threads are spread over this many independent pools, each with its own lock
// and chunks: workbooks on separate threads do not queue for one lock.
constexpr uint32_t ShardCount = 16;
// The chunk header takes one cache line; slots follow it.
constexpr size_t HeaderSize = 64;
static_assert((TRecordPool::ChunkSize & (TRecordPool::ChunkSize - 1)) == 0);
static_assert(TRecordPool::MaxPooledSize % TRecordPool::SlotGranule == 0);
static_assert(TRecordPool::SlotGranule >= sizeof(void*));

// Freed slots stay poisoned, so a use of a freed record is still reported; the
// pool itself opens a slot only to follow or set its free-list link.
#if defined(ROWVAULT_POOL_ASAN)
void Poison(const void* p, size_t n) { __asan_poison_memory_region(p, n); }
void Unpoison(const void* p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
void Poison(const void*, size_t) {}
void Unpoison(const void*, size_t) {}
#endif

// Critical sections are a few dozen instructions: a flag and a yield while it is
// taken cost less than a mutex when nobody else is there.
class TSpinLock {
public:
  void lock() noexcept {
    while (FBusy.test_and_set(std::memory_order_acquire)) {
      while (FBusy.test(std::memory_order_relaxed)) Backoff();
    }
  }
  void unlock() noexcept { FBusy.clear(std::memory_order_release); }

private:
  static void Backoff() noexcept {
#if defined(_WIN32)
    SwitchToThread();
#else
    std::this_thread::yield();
#endif
  }
  std::atomic_flag FBusy;
};

struct TPool;

struct TChunk {
  TChunk* Prev;    // neighbours in its class's list of chunks with a free slot
  TChunk* Next;
  void* FreeList;  // freed slots, linked through their first word
  char* Bump;      // the first slot never served
  char* End;       // the end of the last whole slot
  TPool* Owner;    // the pool whose lock guards the chunk
  uint32_t Live;   // slots served and not freed
  uint32_t Class;
};
static_assert(sizeof(TChunk) <= HeaderSize);

bool IsFull(const TChunk* c) { return c->FreeList == nullptr && c->Bump == c->End; }

#if defined(_WIN32)
// One allocation granule of the system, which is 64 KiB and aligned to it, with
// nothing lost around it: _aligned_malloc would take twice the size from the
// heap, and a 32-bit process has little address space to spare.
static_assert(TRecordPool::ChunkSize <= 64 * 1024);
constexpr size_t ChunkMemorySize = TRecordPool::ChunkSize;
#else
// Asked of the C library: 16 bytes less than the alignment. glibc's aligned
// allocation carves alignment + size from the heap top and gives the part in
// front of the aligned address back; a full-size chunk ends where the next
// one's malloc header must go, which pushes that chunk one alignment further
// and leaves a 64 KiB gap with two touched pages before every chunk (7 MB in
// a sheet of a million text cells). 16 bytes less, and chunks lie end to end.
constexpr size_t ChunkMemorySize = TRecordPool::ChunkSize - 16;
#endif

void* AllocateChunkMemory() {
  for (;;) {
#if defined(_WIN32)
    void* p = VirtualAlloc(nullptr, ChunkMemorySize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = nullptr;
    if (posix_memalign(&p, TRecordPool::ChunkSize, ChunkMemorySize) != 0) p = nullptr;
#endif
    if (p != nullptr) return p;
    // As ::operator new: the handler may make room, or raise.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void FreeChunkMemory(void* p) noexcept {
  Unpoison(p, ChunkMemorySize);
#if defined(_WIN32)
  VirtualFree(p, 0, MEM_RELEASE);
#else
  std::free(p);
#endif
}

struct TChunkMemoryFree {
  void operator()(void* p) const noexcept { FreeChunkMemory(p); }
};
using TChunkMemory = std::unique_ptr<void, TChunkMemoryFree>;

// Chunks taken out of a pool, freed when it goes: after the lock is released.
struct TDroppedChunks {
  TChunk* Head = nullptr;
  TDroppedChunks() = default;
  TDroppedChunks(const TDroppedChunks&) = delete;
  TDroppedChunks& operator=(const TDroppedChunks&) = delete;
  ~TDroppedChunks() {
    while (Head != nullptr) {
      TChunk* next = Head->Next;
      FreeChunkMemory(Head);
      Head = next;
    }
  }
};

// Trivially destructible and constant-initialised: usable from any static
// constructor or destructor, and records freed after main still find it. A
// cache line of its own, so that neighbouring pools' threads do not share one.
struct alignas(64) TPool {
  TSpinLock Lock;
  TChunk* Partial[ClassCount] = {};  // per class: the chunks with a free slot
  uint32_t Empty[ClassCount] = {};   // per class: chunks of those without a live slot
  size_t Chunks = 0;
  size_t Live = 0;
  size_t LiveBytes = 0;

  void Link(TChunk* c) {
    c->Prev = nullptr;
    c->Next = Partial[c->Class];
    if (c->Next != nullptr) c->Next->Prev = c;
    Partial[c->Class] = c;
  }
  void Unlink(TChunk* c) {
    if (c->Prev != nullptr) c->Prev->Next = c->Next;
    else Partial[c->Class] = c->Next;
    if (c->Next != nullptr) c->Next->Prev = c->Prev;
  }
  void Drop(TChunk* c, TDroppedChunks& aDropped) {
    Unlink(c);
    --Empty[c->Class];
    --Chunks;
    c->Next = aDropped.Head;
    aDropped.Head = c;
  }
};
static_assert(std::is_trivially_destructible_v<TPool>);
constinit TPool gPools[ShardCount];

// Threads take pools in turn, so up to ShardCount of them share none.
constinit std::atomic<uint32_t> gNextPool{0};
constexpr uint32_t NoPool = ~uint32_t{0};
constinit thread_local uint32_t tPool = NoPool;

TPool& ThisThreadsPool() noexcept {
  uint32_t i = tPool;
  if (i == NoPool) tPool = i = gNextPool.fetch_add(1, std::memory_order_relaxed) % ShardCount;
  return gPools[i];
}

// Holds a pool's lock for a scope. While glibc knows that the process has never
// had a second thread nobody else can be inside, and the atomic exchange, most
// of the cost of an allocation, is skipped; once a thread is created every
// section takes the lock.
class TPoolGuard {
public:
  explicit TPoolGuard(TPool& aPool) noexcept : FPool(aPool) { Lock(); }
  ~TPoolGuard() { Unlock(); }
  TPoolGuard(const TPoolGuard&) = delete;
  TPoolGuard& operator=(const TPoolGuard&) = delete;

  void Lock() noexcept {
    FLocked = !SingleThreaded();
    if (FLocked) FPool.Lock.lock();
  }
  void Unlock() noexcept {
    if (FLocked) FPool.Lock.unlock();
    FLocked = false;
  }

  static bool SingleThreaded() noexcept {
#if defined(ROWVAULT_POOL_SINGLE_THREADED_FLAG)
    return __libc_single_threaded != 0;
#else
    return false;
#endif
  }

private:
  TPool& FPool;
  bool FLocked = false;
};

size_t ClassOf(size_t aSize) { return (aSize - 1) / TRecordPool::SlotGranule; }
size_t SlotSizeOf(size_t aClass) { return (aClass + 1) * TRecordPool::SlotGranule; }

TChunk* ChunkOf(void* p) {
  return reinterpret_cast<TChunk*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{TRecordPool::ChunkSize - 1});
}

// Lays a header into fresh chunk memory and lists the chunk, empty.
TChunk* AddChunk(TPool& aPool, TChunkMemory aMemory, size_t aClass) {
  char* base = static_cast<char*>(aMemory.get());
  const size_t slot = SlotSizeOf(aClass);
  const size_t slots = (ChunkMemorySize - HeaderSize) / slot;
  TChunk* c = std::construct_at(static_cast<TChunk*>(aMemory.release()),
                                TChunk{nullptr, nullptr, nullptr, base + HeaderSize, base + HeaderSize + slots * slot,
                                       &aPool, 0, static_cast<uint32_t>(aClass)});
  Poison(base + HeaderSize, ChunkMemorySize - HeaderSize);
  aPool.Link(c);
  ++aPool.Empty[aClass];
  ++aPool.Chunks;
  return c;
}

}  // namespace

namespace {

// Serves a slot of chunk c, which has one; the caller holds the pool's lock or
// is the only thread.
ROWVAULT_POOL_HOT void* TakeSlot(TPool& aPool, TChunk* c, size_t k, size_t aSize) {
  const size_t slot = SlotSizeOf(k);
  void* p;
  if (c->FreeList != nullptr) {
    p = c->FreeList;
    Unpoison(p, slot);
    c->FreeList = *static_cast<void**>(p);
  } else {
    p = c->Bump;
    c->Bump += slot;
    Unpoison(p, slot);
  }
  Poison(static_cast<char*>(p) + aSize, slot - aSize);
  if (c->Live++ == 0) --aPool.Empty[k];
  ++aPool.Live;
  aPool.LiveBytes += slot;
  if (IsFull(c)) aPool.Unlink(c);
  return p;
}

// Takes p back into chunk c; the same conditions as TakeSlot. Chunks that
// go are added to aDropped.
ROWVAULT_POOL_HOT void PutSlot(TPool& aPool, TChunk* c, void* p, size_t k, TDroppedChunks& aDropped) {
  const size_t slot = SlotSizeOf(k);
  if (IsFull(c)) aPool.Link(c);
  Unpoison(p, slot);
  *static_cast<void**>(p) = c->FreeList;
  c->FreeList = p;
  Poison(p, slot);
  --aPool.Live;
  aPool.LiveBytes -= slot;
  if (--c->Live == 0) {
    ++aPool.Empty[k];
    if (aPool.Live == 0) {
      // Nothing of this pool is alive: every chunk of it is empty and goes back.
      for (size_t i = 0; i < ClassCount; ++i)
        while (aPool.Partial[i] != nullptr) aPool.Drop(aPool.Partial[i], aDropped);
    } else if (aPool.Empty[k] > 1) {
      // One empty chunk per class is kept, so that a record made and freed
      // over and over at a chunk boundary does not make and free a chunk.
      aPool.Drop(c, aDropped);
    }
  }
}

// Every case the fast paths leave: a new thread, a class without a free slot,
// a second thread in the process.
ROWVAULT_POOL_COLD void* AllocateSlow(size_t k, size_t aSize) {
  TPool& pool = ThisThreadsPool();
  TPoolGuard guard(pool);
  TChunk* c = pool.Partial[k];
  if (c == nullptr) {
    // The system allocator and the new-handler run without the lock.
    guard.Unlock();
    TChunkMemory memory(AllocateChunkMemory());
    guard.Lock();
    c = pool.Partial[k];
    if (c == nullptr) c = AddChunk(pool, std::move(memory), k);
    // Otherwise a thread sharing the pool listed one meanwhile, and this memory goes back.
  }
  return TakeSlot(pool, c, k, aSize);
}

ROWVAULT_POOL_COLD void FreeSlow(TChunk* c, void* p, size_t k) noexcept {
  // The chunk's pool, whichever thread made the object. Its Owner never
  // changes while the object lives, so it is read before the lock.
  TPool& pool = *c->Owner;
  TDroppedChunks dropped;  // declared before the lock: freed after it is released
  TPoolGuard guard(pool);
  PutSlot(pool, c, p, k, dropped);
}

}  // namespace

void* TRecordPool::Allocate(size_t aSize) {
  if (aSize > MaxPooledSize) return ::operator new(aSize);
  if (aSize == 0) aSize = 1;
  const size_t k = ClassOf(aSize);
  // The common case, with no lock to take: the only thread, its pool known,
  // and a chunk of the class with room.
  const uint32_t i = tPool;
  if (TPoolGuard::SingleThreaded() && i != NoPool) {
    TPool& pool = gPools[i];
    if (TChunk* c = pool.Partial[k]) return TakeSlot(pool, c, k, aSize);
  }
  return AllocateSlow(k, aSize);
}

void TRecordPool::Free(void* p, size_t aSize) noexcept {
  if (p == nullptr) return;
  if (aSize > MaxPooledSize) {
    ::operator delete(p);
    return;
  }
  if (aSize == 0) aSize = 1;
  const size_t k = ClassOf(aSize);
  TChunk* c = ChunkOf(p);
  // The only thread, and the chunk keeps live slots: no lock and no chunk to free.
  if (TPoolGuard::SingleThreaded() && c->Live > 1) {
    TDroppedChunks none;
    PutSlot(*c->Owner, c, p, k, none);
    return;
  }
  FreeSlow(c, p, k);
}

TRecordPoolStats TRecordPool::Stats() {
  TRecordPoolStats s;
  for (TPool& pool : gPools) {
    TPoolGuard guard(pool);
    s.Chunks += pool.Chunks;
    s.LiveObjects += pool.Live;
    s.LiveBytes += pool.LiveBytes;
  }
  s.ChunkBytes = s.Chunks * ChunkSize;
  return s;
}

}  // namespace rowvault

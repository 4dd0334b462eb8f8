#include "records/UXlsRecordPool.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <bit>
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

// Position-independent code reaches thread-locals through a call to the TLS
// resolver by default, which makes the fast paths save registers around it. The
// few bytes of the pool's thread-locals fit the static TLS block, also for a
// library loaded later.
#if defined(__GNUC__) && defined(__ELF__)
#define ROWVAULT_POOL_TLS [[gnu::tls_model("initial-exec")]]
#else
#define ROWVAULT_POOL_TLS
#endif

namespace rowvault {

namespace {

constexpr size_t ClassCount = TRecordPool::MaxPooledSize / TRecordPool::SlotGranule;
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
  TPool* Owner;    // the pool the chunk belongs to, for its life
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

void* ChunkFromSystem() { return VirtualAlloc(nullptr, ChunkMemorySize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
void ChunkToSystem(void* p) noexcept { VirtualFree(p, 0, MEM_RELEASE); }
#elif defined(__linux__) && defined(MADV_HUGEPAGE)
// Chunks come from blocks of 2 MiB of their own. A block goes back to the
// system once all its chunks are free. The kernel is not asked for large
// pages here: with its defrag setting "madvise" a fault in such a block
// compacts memory first, which right after another large process has exited
// cost a 1M-cell export a third of its time, and gained nothing otherwise. The last bytes of
// every chunk stay unused; those of a block's first chunk hold the block's own
// record.
constexpr size_t BlockSize = size_t{2} << 20;
constexpr uint32_t ChunksPerBlock = BlockSize / TRecordPool::ChunkSize;
static_assert(ChunksPerBlock == 32);
constexpr size_t BlockRecordSize = 64;
constexpr size_t ChunkMemorySize = TRecordPool::ChunkSize - BlockRecordSize;

struct TBlock {
  uint32_t Free;  // bit i: chunk i is free
  TBlock* Prev;   // neighbours in the list of blocks with a free chunk
  TBlock* Next;
};
static_assert(sizeof(TBlock) <= BlockRecordSize);

constinit TSpinLock gBlockLock;
constinit TBlock* gOpenBlocks = nullptr;
constinit size_t gBlocks = 0;  // mapped and not yet given back

char* BlockOf(const void* p) {
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{BlockSize - 1});
}
TBlock* RecordOf(char* aBlock) { return reinterpret_cast<TBlock*>(aBlock + TRecordPool::ChunkSize - BlockRecordSize); }

void LinkBlock(TBlock* b) {
  b->Prev = nullptr;
  b->Next = gOpenBlocks;
  if (b->Next != nullptr) b->Next->Prev = b;
  gOpenBlocks = b;
}
void UnlinkBlock(TBlock* b) {
  if (b->Prev != nullptr) b->Prev->Next = b->Next;
  else gOpenBlocks = b->Next;
  if (b->Next != nullptr) b->Next->Prev = b->Prev;
}

// A fresh block, aligned to its size: twice the size is mapped and the ends
// around the aligned middle go back.
char* MapBlock() {
  void* m = mmap(nullptr, 2 * BlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* const raw = static_cast<char*>(m);
  char* const block = BlockOf(raw + BlockSize - 1);
  if (block > raw) munmap(raw, static_cast<size_t>(block - raw));
  char* const end = block + BlockSize;
  if (end < raw + 2 * BlockSize) munmap(end, static_cast<size_t>(raw + 2 * BlockSize - end));
  return block;
}

void* ChunkFromSystem() {
  gBlockLock.lock();
  TBlock* b = gOpenBlocks;
  if (b == nullptr) {
    // The system calls run without the lock.
    gBlockLock.unlock();
    char* block = MapBlock();
    if (block == nullptr) return nullptr;
    gBlockLock.lock();
    ++gBlocks;
    b = std::construct_at(RecordOf(block), TBlock{~uint32_t{0}, nullptr, nullptr});
    LinkBlock(b);
  }
  const uint32_t i = static_cast<uint32_t>(std::countr_zero(b->Free));
  b->Free &= b->Free - 1;
  if (b->Free == 0) UnlinkBlock(b);
  gBlockLock.unlock();
  return BlockOf(b) + size_t{i} * TRecordPool::ChunkSize;
}

void ChunkToSystem(void* p) noexcept {
  char* const block = BlockOf(p);
  TBlock* const b = RecordOf(block);
  const uint32_t i = static_cast<uint32_t>((static_cast<char*>(p) - block) / TRecordPool::ChunkSize);
  gBlockLock.lock();
  if (b->Free == 0) LinkBlock(b);
  b->Free |= uint32_t{1} << i;
  const bool empty = b->Free == ~uint32_t{0};
  if (empty) {
    UnlinkBlock(b);
    --gBlocks;
  }
  gBlockLock.unlock();
  if (empty) munmap(block, BlockSize);
}
#else
// Asked of the C library: 16 bytes less than the alignment. glibc's aligned
// allocation carves alignment + size from the heap top and gives the part in
// front of the aligned address back; a full-size chunk ends where the next
// one's malloc header must go, which pushes that chunk one alignment further
// and leaves a 64 KiB gap with two touched pages before every chunk. 16 bytes
// less, and chunks lie end to end.
constexpr size_t ChunkMemorySize = TRecordPool::ChunkSize - 16;

void* ChunkFromSystem() {
  void* p = nullptr;
  if (posix_memalign(&p, TRecordPool::ChunkSize, ChunkMemorySize) != 0) p = nullptr;
  return p;
}
void ChunkToSystem(void* p) noexcept { std::free(p); }
#endif

void* AllocateChunkMemory() {
  for (;;) {
    if (void* p = ChunkFromSystem()) return p;
    // As ::operator new: the handler may make room, or raise.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void FreeChunkMemory(void* p) noexcept {
  Unpoison(p, ChunkMemorySize);
  ChunkToSystem(p);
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

// A pool belongs to one thread at a time, its owner, which serves and takes back
// the slots of the pool's chunks with no lock and no atomic read-modify-write. A
// slot freed on another thread goes onto the pool's remote stack, which the
// owner empties now and then. A pool nobody owns, because its thread ended, is
// guarded by its lock: records outliving their thread still go back, and the
// next thread to claim the pool reuses its chunks. Threads beyond the owned
// pools, and a thread whose own pool went with its thread-local objects, share
// pools that always take the lock.
enum : uint32_t { PoolFree = 0, PoolOwned = 1, PoolShared = 2 };

// Trivially destructible and constant-initialised: usable from any static
// constructor or destructor, and records freed after main still find it.
struct alignas(64) TPool {
  // The owner's alone while the pool is owned; otherwise the lock holder's.
  TChunk* Partial[ClassCount] = {};  // per class: the chunks with a free slot
  uint32_t Empty[ClassCount] = {};   // per class: chunks of those without a live slot
  size_t Busy = 0;                   // chunks with a live slot; none, and every chunk goes
  // Read by Stats on any thread; written by one thread at a time with a plain
  // load and store, which costs what a plain counter does.
  std::atomic<size_t> Live[ClassCount] = {};  // per class: slots served and not taken back
  std::atomic<size_t> Chunks{0};
  // Touched by other threads: a cache line of its own, away from the owner's.
  alignas(64) std::atomic<void*> Remote{nullptr};  // slots freed elsewhere, linked through their first word
  std::atomic<size_t> RemoteObjects{0};            // on the stack or about to be, still counted in Live
  std::atomic<size_t> RemoteBytes{0};
  std::atomic<uint32_t> State{PoolFree};
  TSpinLock Lock;

  constexpr TPool() noexcept = default;
  constexpr explicit TPool(uint32_t aState) noexcept : State(aState) {}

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
    Add(Chunks, size_t{0} - 1);
    c->Next = aDropped.Head;
    aDropped.Head = c;
  }
  // Only one thread writes a counter at a time.
  static void Add(std::atomic<size_t>& aCounter, size_t aDelta) {
    aCounter.store(aCounter.load(std::memory_order_relaxed) + aDelta, std::memory_order_relaxed);
  }
};
static_assert(std::is_trivially_destructible_v<TPool>);

// Enough for the threads of any ordinary program at once; exited threads' pools
// are claimed again.
constexpr uint32_t OwnedPoolCount = 32;
constinit TPool gOwnedPools[OwnedPoolCount];
// Threads beyond those take these in turn, so that they do not all queue for one lock.
constexpr uint32_t SharedPoolCount = 4;
constinit TPool gSharedPools[SharedPoolCount] = {TPool(PoolShared), TPool(PoolShared), TPool(PoolShared),
                                                  TPool(PoolShared)};
constinit std::atomic<uint32_t> gNextSharedPool{0};

// Trivial thread-locals: the fast paths read them with no initialisation check.
ROWVAULT_POOL_TLS constinit thread_local TPool* tOwnedPool = nullptr;   // the pool this thread owns
ROWVAULT_POOL_TLS constinit thread_local TPool* tSharedPool = nullptr;  // or the shared one it serves from
ROWVAULT_POOL_TLS constinit thread_local bool tPoolGone = false;        // its pool was given back at exit

class TLockGuard {
public:
  explicit TLockGuard(TSpinLock& aLock) noexcept : FLock(aLock) { Lock(); }
  ~TLockGuard() { Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

  void Lock() noexcept {
    FLock.lock();
    FLocked = true;
  }
  void Unlock() noexcept {
    if (FLocked) FLock.unlock();
    FLocked = false;
  }

private:
  TSpinLock& FLock;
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
  TPool::Add(aPool.Chunks, 1);
  return c;
}

}  // namespace

namespace {

// Serves a slot of chunk c, which has one; the caller owns the pool or holds
// its lock.
ROWVAULT_POOL_HOT void* TakeSlot(TPool& aPool, TChunk* c, size_t k, size_t aSize) {
  const size_t slot = SlotSizeOf(k);
  void* p = c->FreeList;
  if (p != nullptr) {
    Unpoison(p, slot);
    void* next = *static_cast<void**>(p);
    c->FreeList = next;
    if (next == nullptr && c->Bump == c->End) aPool.Unlink(c);
  } else {
    p = c->Bump;
    c->Bump += slot;
    Unpoison(p, slot);
    if (c->Bump == c->End) aPool.Unlink(c);
  }
  Poison(static_cast<char*>(p) + aSize, slot - aSize);
  if (c->Live++ == 0) {
    --aPool.Empty[k];
    ++aPool.Busy;
  }
  TPool::Add(aPool.Live[k], 1);
  return p;
}

// Links p into chunk c's free list; the chunk keeps another live slot.
ROWVAULT_POOL_HOT void PutSlotKeep(TPool& aPool, TChunk* c, void* p, size_t k, uint32_t aLive) {
  const size_t slot = SlotSizeOf(k);
  if (IsFull(c)) aPool.Link(c);
  Unpoison(p, slot);
  *static_cast<void**>(p) = c->FreeList;
  c->FreeList = p;
  Poison(p, slot);
  c->Live = aLive - 1;
  TPool::Add(aPool.Live[k], size_t{0} - 1);
}

// Takes p back into chunk c; the same conditions as TakeSlot. Chunks that
// go are added to aDropped.
void PutSlot(TPool& aPool, TChunk* c, void* p, size_t k, TDroppedChunks& aDropped) {
  const uint32_t live = c->Live;
  PutSlotKeep(aPool, c, p, k, live);
  if (live == 1) {
    ++aPool.Empty[k];
    if (--aPool.Busy == 0) {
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

// Takes back the slots other threads freed; the caller owns the pool or holds
// its lock. Pushers never pop, and the stack is taken whole: no ABA.
void DrainRemote(TPool& aPool, TDroppedChunks& aDropped) noexcept {
  void* p = aPool.Remote.exchange(nullptr, std::memory_order_seq_cst);
  size_t objects = 0;
  size_t bytes = 0;
  while (p != nullptr) {
    Unpoison(p, sizeof(void*));
    void* next = *static_cast<void**>(p);
    TChunk* c = ChunkOf(p);
    PutSlot(aPool, c, p, c->Class, aDropped);
    ++objects;
    bytes += SlotSizeOf(c->Class);
    p = next;
  }
  if (objects != 0) {
    aPool.RemoteObjects.fetch_sub(objects, std::memory_order_relaxed);
    aPool.RemoteBytes.fetch_sub(bytes, std::memory_order_relaxed);
  }
}

// Drops the empty chunks a pool keeps as spares: nobody serves from it for now.
void DropSpares(TPool& aPool, TDroppedChunks& aDropped) noexcept {
  for (size_t k = 0; k < ClassCount; ++k) {
    for (TChunk* c = aPool.Partial[k]; c != nullptr && aPool.Empty[k] != 0;) {
      TChunk* next = c->Next;
      if (c->Live == 0) aPool.Drop(c, aDropped);
      c = next;
    }
  }
}

// Gives the thread's pool back when the thread ends (for the main thread: before
// the static destructors, which then free into it as into any unowned pool).
struct TPoolOwnership {
  bool Armed = false;
  ~TPoolOwnership() {
    tPoolGone = true;
    TPool* pool = tOwnedPool;
    if (pool == nullptr) return;
    tOwnedPool = nullptr;
    TDroppedChunks dropped;  // declared before the lock: freed after it is released
    TLockGuard guard(pool->Lock);
    // Stored before the stack is taken: a thread that pushes after this sees the
    // pool free and takes its slot back itself.
    pool->State.store(PoolFree, std::memory_order_seq_cst);
    DrainRemote(*pool, dropped);
    DropSpares(*pool, dropped);
  }
};
thread_local TPoolOwnership tPoolOwnership;

// The pool a thread serves from, on its first allocation: a free one of its
// own if there is one, else a shared one.
ROWVAULT_POOL_COLD TPool& AssignPool() noexcept {
  if (!tPoolGone) {
    for (TPool& pool : gOwnedPools) {
      if (pool.State.load(std::memory_order_relaxed) != PoolFree) continue;
      bool claimed = false;
      {
        // Under the lock: a thread freeing into the pool while it is free holds it.
        TLockGuard guard(pool.Lock);
        claimed = pool.State.load(std::memory_order_relaxed) == PoolFree;
        if (claimed) pool.State.store(PoolOwned, std::memory_order_seq_cst);
      }
      if (claimed) {
        tPoolOwnership.Armed = true;  // its destructor gives the pool back
        tOwnedPool = &pool;
        return pool;
      }
    }
  }
  TPool& pool = gSharedPools[gNextSharedPool.fetch_add(1, std::memory_order_relaxed) % SharedPoolCount];
  tSharedPool = &pool;
  return pool;
}

// Every case the fast path leaves: a new thread, a class without a free slot,
// a shared pool.
ROWVAULT_POOL_COLD void* AllocateSlow(size_t k, size_t aSize) {
  TPool* owned = tOwnedPool;
  TPool* pool = owned != nullptr ? owned : tSharedPool;
  if (pool == nullptr) {
    pool = &AssignPool();
    owned = tOwnedPool;
  }
  if (pool == owned) {
    TChunk* c = pool->Partial[k];
    if (c == nullptr && pool->Remote.load(std::memory_order_relaxed) != nullptr) {
      TDroppedChunks dropped;
      DrainRemote(*pool, dropped);
      c = pool->Partial[k];
    }
    if (c == nullptr) c = AddChunk(*pool, TChunkMemory(AllocateChunkMemory()), k);
    return TakeSlot(*pool, c, k, aSize);
  }
  TLockGuard guard(pool->Lock);
  TChunk* c = pool->Partial[k];
  if (c == nullptr) {
    // The system allocator and the new-handler run without the lock.
    guard.Unlock();
    TChunkMemory memory(AllocateChunkMemory());
    guard.Lock();
    c = pool->Partial[k];
    if (c == nullptr) c = AddChunk(*pool, std::move(memory), k);
    // Otherwise a thread sharing the pool listed one meanwhile, and this memory goes back.
  }
  return TakeSlot(*pool, c, k, aSize);
}

// A slot of a pool owned by another thread, or by none.
ROWVAULT_POOL_COLD void FreeForeign(TPool& aPool, void* p, size_t k) noexcept {
  TDroppedChunks dropped;  // declared before the lock: freed after it is released
  if (aPool.State.load(std::memory_order_seq_cst) == PoolFree) {
    TLockGuard guard(aPool.Lock);
    if (aPool.State.load(std::memory_order_relaxed) == PoolFree) {
      PutSlot(aPool, ChunkOf(p), p, k, dropped);
      DrainRemote(aPool, dropped);  // slots of pushers that met the owner leaving
      return;
    }
    // Claimed meanwhile: its new owner takes it from the stack.
  }
  const size_t slot = SlotSizeOf(k);
  // Counted before the push, uncounted by the owner after the pop: never more
  // on the stack than counted.
  aPool.RemoteObjects.fetch_add(1, std::memory_order_relaxed);
  aPool.RemoteBytes.fetch_add(slot, std::memory_order_relaxed);
  void* head = aPool.Remote.load(std::memory_order_relaxed);
  do {
    // Poisoned before it is published: from then on the owner may take it.
    Unpoison(p, sizeof(void*));
    *static_cast<void**>(p) = head;
    Poison(p, slot);
  } while (!aPool.Remote.compare_exchange_weak(head, p, std::memory_order_seq_cst, std::memory_order_relaxed));
  // The owner stores PoolFree before it takes the stack for the last time; a
  // push it cannot have seen sees the store, and its slot is taken back here.
  if (aPool.State.load(std::memory_order_seq_cst) == PoolFree) {
    TLockGuard guard(aPool.Lock);
    if (aPool.State.load(std::memory_order_relaxed) == PoolFree) DrainRemote(aPool, dropped);
  }
}

ROWVAULT_POOL_COLD void FreeSlow(TChunk* c, void* p, size_t k) noexcept {
  // The chunk's pool, whichever thread made the object: fixed for the chunk's life.
  TPool& pool = *c->Owner;
  if (&pool == tOwnedPool) {
    // The chunk empties: a cheap point to take back what other threads freed too.
    TDroppedChunks dropped;
    PutSlot(pool, c, p, k, dropped);
    if (pool.Remote.load(std::memory_order_relaxed) != nullptr) DrainRemote(pool, dropped);
    return;
  }
  if (pool.State.load(std::memory_order_relaxed) == PoolShared) {
    TDroppedChunks dropped;
    TLockGuard guard(pool.Lock);
    PutSlot(pool, c, p, k, dropped);
    return;
  }
  FreeForeign(pool, p, k);
}

}  // namespace

namespace {

// Whatever the fast paths leave; they pass their arguments on untouched, so that
// they keep nothing across the call.
ROWVAULT_POOL_COLD void* AllocateOther(size_t aSize) {
  if (aSize > TRecordPool::MaxPooledSize) return ::operator new(aSize);
  if (aSize == 0) aSize = 1;
  return AllocateSlow(ClassOf(aSize), aSize);
}

ROWVAULT_POOL_COLD void FreeOther(void* p, size_t aSize) noexcept {
  if (p == nullptr) return;
  if (aSize > TRecordPool::MaxPooledSize) {
    ::operator delete(p);
    return;
  }
  if (aSize == 0) aSize = 1;
  FreeSlow(ChunkOf(p), p, ClassOf(aSize));
}

}  // namespace

void* TRecordPool::Allocate(size_t aSize) {
  // Size 0 wraps to a class beyond the last: one compare covers both ends.
  const size_t k = ClassOf(aSize);
  // The common case: the thread's own pool, and a chunk of the class with room.
  if (TPool* pool = tOwnedPool; pool != nullptr && k < ClassCount) {
    if (TChunk* c = pool->Partial[k]) return TakeSlot(*pool, c, k, aSize);
  }
  return AllocateOther(aSize);
}

void TRecordPool::Free(void* p, size_t aSize) noexcept {
  const size_t k = ClassOf(aSize);
  // The thread's own chunk, which keeps live slots: nothing shared, no chunk to free.
  if (p != nullptr && k < ClassCount) {
    TChunk* c = ChunkOf(p);
    if (c->Owner == tOwnedPool) {
      const uint32_t live = c->Live;
      if (live > 1) {
        PutSlotKeep(*c->Owner, c, p, k, live);
        return;
      }
    }
  }
  FreeOther(p, aSize);
}

TRecordPoolStats TRecordPool::Stats() {
  // The caller's own pool first takes back what other threads freed.
  if (TPool* own = tOwnedPool; own != nullptr && own->Remote.load(std::memory_order_relaxed) != nullptr) {
    TDroppedChunks dropped;
    DrainRemote(*own, dropped);
  }
  TRecordPoolStats s;
  auto add = [&s](const TPool& pool) {
    size_t objects = 0;
    size_t bytes = 0;
    for (size_t k = 0; k < ClassCount; ++k) {
      const size_t n = pool.Live[k].load(std::memory_order_relaxed);
      objects += n;
      bytes += n * SlotSizeOf(k);
    }
    // Freed on other threads, not taken back yet.
    objects -= std::min(objects, pool.RemoteObjects.load(std::memory_order_relaxed));
    bytes -= std::min(bytes, pool.RemoteBytes.load(std::memory_order_relaxed));
    s.Chunks += pool.Chunks.load(std::memory_order_relaxed);
    s.LiveObjects += objects;
    s.LiveBytes += bytes;
  };
  for (const TPool& pool : gOwnedPools) add(pool);
  for (const TPool& pool : gSharedPools) add(pool);
  s.ChunkBytes = s.Chunks * ChunkSize;
  return s;
}

}  // namespace rowvault

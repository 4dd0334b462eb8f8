// The allocator of record objects. A sheet holds up to millions of small records;
// the pool serves them from large chunks, with no per-object header and no
// search. Chunks go back as they empty: all of them as soon as no pooled object
// is alive, and any empty one beyond a spare per size class before that. An
// object freed on another thread than its maker's is taken back when the
// maker's thread next runs out of slots of a size, empties a chunk, asks for
// Stats or ends.
#pragma once

#include <cstddef>

namespace rowvault {

struct TRecordPoolStats {
  size_t Chunks = 0;       // chunks held
  size_t ChunkBytes = 0;   // bytes held in them
  size_t LiveObjects = 0;  // objects served and not freed yet
  size_t LiveBytes = 0;    // the slots they take
};

// For the whole process: workbooks may live on separate threads, and an object
// may be freed on another thread than the one that made it.
class TRecordPool {
public:
  // Sizes up to MaxPooledSize are served from size classes SlotGranule bytes
  // apart; larger ones from ::operator new.
  static constexpr size_t MaxPooledSize = 128;
  static constexpr size_t SlotGranule = 8;
  // Chunks are aligned to their size, so a slot finds its chunk from its address.
  static constexpr size_t ChunkSize = size_t{64} * 1024;

  // Memory for one object of aSize bytes, aligned to the largest power of two
  // that divides the slot size (8 to 64), which covers the alignment of any
  // type of that size. Raises std::bad_alloc when no memory is left.
  static void* Allocate(size_t aSize);
  // Gives back memory of Allocate; aSize must be the size it was asked for.
  static void Free(void* p, size_t aSize) noexcept;
  // Objects freed on any thread count as freed at once.
  static TRecordPoolStats Stats();
};

}  // namespace rowvault

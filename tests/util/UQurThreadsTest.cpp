/*
 * Runs real threads to pin down that a worker keeps its task's exception until asked and is waited
 * for on destruction, and that a progress count blocks and releases waiters. The ring test
 * combines them: one count tells which slots are filled, the other which may be overwritten.
 */
#include "util/UQurThreads.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <vector>

namespace rowvault {
namespace {

TEST(WorkerThreadTest, RunsTheTaskAndKeepsItsException) {
  std::atomic<int> ran{0};
  {
    TWorkerThread t;
    ASSERT_TRUE(t.Start([&] { ran = 1; }));
    // The task may have ended by now, so this holds only if Running means started and not yet
    // joined.
    EXPECT_TRUE(t.Running());
    t.Join();
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.TakeError(), nullptr);
  }
  EXPECT_EQ(ran, 1);

  TWorkerThread failing;
  ASSERT_TRUE(failing.Start([] { throw std::runtime_error("task failed"); }));
  failing.Join();
  std::exception_ptr e = failing.TakeError();
  ASSERT_NE(e, nullptr);
  EXPECT_THROW(std::rethrow_exception(e), std::runtime_error);
}

TEST(WorkerThreadTest, DestroyingAStartedThreadWaitsForIt) {
  std::atomic<bool> finished{false};
  {
    TWorkerThread t;
    ASSERT_TRUE(t.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    }));
  }
  EXPECT_TRUE(finished);
}

// A producer hands items through a ring of four slots; each side waits on the
// other's count. Every item arrives once and in order, and neither side hangs.
TEST(ProgressTest, HandsItemsThroughABoundedRing) {
  constexpr uint64_t Items = 200000, Slots = 4;
  std::array<uint64_t, Slots> ring{};
  TProgress produced, consumed;
  TWorkerThread producer;
  ASSERT_TRUE(producer.Start([&] {
    for (uint64_t i = 0; i < Items; ++i) {
      // Item 4 reuses slot 0, so it waits until one item is consumed. The slots are not atomic;
      // the two counts alone order their writes and reads.
      if (i >= Slots) consumed.WaitFor(i - Slots + 1);
      ring[i % Slots] = i * 7 + 1;
      produced.Advance(i + 1);
    }
  }));
  uint64_t bad = 0;
  for (uint64_t i = 0; i < Items; ++i) {
    produced.WaitFor(i + 1);
    if (ring[i % Slots] != i * 7 + 1) ++bad;
    consumed.Advance(i + 1);
  }
  producer.Join();
  EXPECT_EQ(bad, 0u);
}

TEST(ProgressTest, StopReleasesAWaiterForGood) {
  TProgress p;
  p.Advance(3);
  p.Advance(2);  // never falls
  EXPECT_EQ(p.WaitFor(3), 3u);
  std::atomic<uint64_t> seen{99};
  TWorkerThread waiter;
  ASSERT_TRUE(waiter.Start([&] { seen = p.WaitFor(10); }));
  // The waiter may not be waiting yet. In either order it must return the count reached, 3, and
  // not the 10 it asked for.
  p.Stop();
  waiter.Join();
  EXPECT_EQ(seen, 3u);
  EXPECT_TRUE(p.Stopped());
  EXPECT_EQ(p.WaitFor(1000), 3u);
}

}  // namespace
}  // namespace rowvault

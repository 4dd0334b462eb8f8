// What a record object costs to make and free from the record pool when the
// process has other threads: on the thread that made it while another thread
// runs (an export, whose reader thread never makes a record), and on another
// thread than its maker's.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "records/UXlsRecordPool.h"

namespace rowvault {
namespace {

constexpr size_t kSize = 40;  // a text cell's object
constexpr size_t kObjects = 100'000;

// A thread that runs one job at a time for the benchmark's thread.
class TWorker {
public:
  TWorker() : FThread([this] { Run(); }) {}
  ~TWorker() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  void Do(std::function<void()> aJob) {
    std::unique_lock<std::mutex> g(FLock);
    FJob = std::move(aJob);
    FWake.notify_all();
    FWake.wait(g, [this] { return !FJob; });
  }

private:
  void Run() {
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
      FWake.wait(g, [this] { return FStop || FJob; });
      if (FStop) return;
      FJob();
      FJob = nullptr;
      FWake.notify_all();
    }
  }
  std::mutex FLock;
  std::condition_variable FWake;
  std::function<void()> FJob;
  bool FStop = false;
  std::thread FThread;
};

void BM_PoolOwnThreadWhileAnotherRuns(benchmark::State& state) {
  TWorker idle;
  std::vector<void*> held(kObjects);
  for (auto _ : state) {
    for (void*& p : held) p = TRecordPool::Allocate(kSize);
    benchmark::ClobberMemory();
    for (void* p : held) TRecordPool::Free(p, kSize);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kObjects));
}
BENCHMARK(BM_PoolOwnThreadWhileAnotherRuns)->Unit(benchmark::kMillisecond);

void BM_PoolFreedOnAnotherThread(benchmark::State& state) {
  TWorker freer;
  std::vector<void*> held(kObjects);
  for (auto _ : state) {
    for (void*& p : held) p = TRecordPool::Allocate(kSize);
    benchmark::ClobberMemory();
    freer.Do([&held] {
      for (void* p : held) TRecordPool::Free(p, kSize);
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kObjects));
}
BENCHMARK(BM_PoolFreedOnAnotherThread)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault

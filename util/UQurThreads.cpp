/*
 * Puts a blocking counter and a one-task thread on top of either the Windows API or the C++
 * standard library, hiding the platform types behind handle structs. The counter's state changes
 * under one lock: a waiter records its target before it sleeps, and the raising thread wakes
 * sleepers once the lowest recorded target is met. A worker keeps an exception that escapes its
 * task, and the owner may read it after the join.
 */
#include "util/UQurThreads.h"

#include <new>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace rowvault {

// --- TProgress -----------------------------------------------------------------

namespace {
// The highest value means nobody sleeps, so a plain minimum can record the first target.
constexpr uint64_t NoWaiter = ~uint64_t{0};
}  // namespace

#ifdef _WIN32
struct TProgress::TImpl {
  SRWLOCK Lock = SRWLOCK_INIT;
  CONDITION_VARIABLE Changed = CONDITION_VARIABLE_INIT;
  uint64_t Count = 0;
  uint64_t Wanted = NoWaiter;
  bool Stop = false;
  void Enter() { AcquireSRWLockExclusive(&Lock); }
  void Leave() { ReleaseSRWLockExclusive(&Lock); }
  void WakeAll() { WakeAllConditionVariable(&Changed); }
  void Wait() { SleepConditionVariableSRW(&Changed, &Lock, INFINITE, 0); }
};
#else
struct TProgress::TImpl {
  std::mutex Lock;
  std::condition_variable Changed;
  uint64_t Count = 0;
  uint64_t Wanted = NoWaiter;
  bool Stop = false;
  void Enter() { Lock.lock(); }
  void Leave() { Lock.unlock(); }
  void WakeAll() { Changed.notify_all(); }
  // The caller already holds Lock, so the wrapper adopts it; release() then stops the destructor
  // from unlocking, which is left to Leave.
  void Wait() {
    std::unique_lock<std::mutex> held(Lock, std::adopt_lock);
    Changed.wait(held);
    held.release();
  }
};
#endif

TProgress::TProgress() : F(std::make_unique<TImpl>()) {}
TProgress::~TProgress() = default;

void TProgress::Advance(uint64_t To) noexcept {
  F->Enter();
  if (To > F->Count) F->Count = To;
  // Waiters are woken only once the count reaches the lowest of their targets:
  // a thread that waits for room wakes once, not at every step.
  const bool wake = F->Count >= F->Wanted;
  // With waits for 3 and 5, reaching 3 wakes both, and the second then sets Wanted back to 5.
  if (wake) F->Wanted = NoWaiter;
  F->Leave();
  if (wake) F->WakeAll();
}

void TProgress::Stop() noexcept {
  F->Enter();
  F->Stop = true;
  F->Leave();
  F->WakeAll();
}

uint64_t TProgress::WaitFor(uint64_t Target) noexcept {
  F->Enter();
  while (F->Count < Target && !F->Stop) {
    // Woken with the target not reached, a waiter names its target again.
    if (Target < F->Wanted) F->Wanted = Target;
    F->Wait();
  }
  // After Stop this can be below Target, which is how a caller tells a stop from a reached count.
  const uint64_t Seen = F->Count;
  F->Leave();
  return Seen;
}

bool TProgress::Stopped() const noexcept {
  F->Enter();
  const bool s = F->Stop;
  F->Leave();
  return s;
}

// --- TWorkerThread ---------------------------------------------------------------

#ifdef _WIN32
struct TWorkerThread::THandle {
  HANDLE Thread = nullptr;
  static DWORD WINAPI Entry(LPVOID Self) {
    static_cast<TWorkerThread*>(Self)->Run();
    return 0;
  }
};
#else
struct TWorkerThread::THandle {
  std::thread Thread;
};
#endif

void TWorkerThread::Run() noexcept {
  try {
    FTask();
  } catch (...) {
    FError = std::current_exception();
  }
}

bool TWorkerThread::Start(std::function<void()> Task) noexcept {
  if (FHandle) return false;
  try {
    FTask = std::move(Task);
    // Allocated before the thread starts, so that running out of memory cannot leave a running
    // thread without a handle.
    auto h = std::make_unique<THandle>();
#ifdef _WIN32
    h->Thread = CreateThread(nullptr, 0, &THandle::Entry, this, 0, nullptr);
    if (h->Thread == nullptr) return false;
#else
    h->Thread = std::thread([this] { Run(); });
#endif
    FHandle = std::move(h);
    return true;
  } catch (...) {
    // No thread (std::system_error) or no memory for its state.
    return false;
  }
}

void TWorkerThread::Join() noexcept {
  if (!FHandle) return;
#ifdef _WIN32
  WaitForSingleObject(FHandle->Thread, INFINITE);
  CloseHandle(FHandle->Thread);
#else
  FHandle->Thread.join();
#endif
  FHandle.reset();
}

TWorkerThread::TWorkerThread() = default;
// The running thread uses FTask and FError through this, so it must end before they are destroyed.
TWorkerThread::~TWorkerThread() { Join(); }

}  // namespace rowvault

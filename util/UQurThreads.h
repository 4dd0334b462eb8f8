#pragma once
// The two thread primitives the engine uses, on POSIX threads or on Windows'
// own API (the 32-bit DLL's runtime has no std::thread).

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace rowvault {

// A count that one thread raises and others wait on. Waiting blocks rather
// than spins, so a thread that runs ahead leaves its core to the rest.
class TProgress {
public:
  TProgress();
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Raises the count to To (it never falls) and wakes the waiters.
  void Advance(uint64_t To) noexcept;
  // Wakes every waiter for good: waits return at once from then on.
  void Stop() noexcept;
  // Blocks until the count is at least Target or Stop was called; gives the
  // count then.
  uint64_t WaitFor(uint64_t Target) noexcept;
  bool Stopped() const noexcept;

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// One task on a thread of its own. An exception that leaves the task is kept
// for the owner (TakeError). Destroying a started thread joins it.
class TWorkerThread {
public:
  TWorkerThread();
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Starts Task; false when the system gives no thread, so that the caller
  // can do the work itself.
  bool Start(std::function<void()> Task) noexcept;
  void Join() noexcept;
  bool Running() const noexcept { return FHandle != nullptr; }
  // The exception the task ended with, after Join; null when none.
  std::exception_ptr TakeError() noexcept { return std::move(FError); }

private:
  struct THandle;
  friend struct THandle;
  std::unique_ptr<THandle> FHandle;
  std::function<void()> FTask;
  std::exception_ptr FError;
  void Run() noexcept;
};

}  // namespace rowvault

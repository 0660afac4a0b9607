#pragma once
// The queue between the threads that log and the one writer thread that writes entries out.
//
// Callers hand over whole entries; a full queue (2500 entries) makes them wait. The writer writes
// each entry in one write: to standard output under the console's lock and in its encoding,
// elsewhere as the bytes are. Once the queue is closed (shut down, or an entry that could not be
// written), callers write their own entries. Entry buffers go round between callers and the writer
// through the queue's slots, so that neither allocates nor frees memory for every entry.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Vantrell {

// Memory freed on another thread than the one that allocated it is dear, so entry buffers are
// kept for reuse; a buffer larger than this is let go rather than kept, so that the slots never
// hold more than a few megabytes.
inline constexpr size_t kLargestKeptLogBuffer = 1024;

class LogQueue : public std::enable_shared_from_this<LogQueue> {
 public:
  explicit LogQueue(int outputDescriptor) : outputDescriptor_(outputDescriptor) {}

  // Starts the writer thread, once; it holds the queue until it ends.
  void StartWriter();

  // Waits while the queue is full; once it is closed the caller writes its own entry. The entry's
  // buffer goes into the queue, and `entry` comes back with a buffer that an earlier entry left in
  // its slot (or empty).
  void Enqueue(std::string& entry);

  // Closes the queue and waits up to maximumWait for the writer to write what is queued.
  void ShutDown(std::chrono::milliseconds maximumWait);

 private:
  void RunWriter();
  // Under the lock.
  void Close();
  void AwaitEntryBriefly() const;
  bool Write(std::string_view entry);

  const int outputDescriptor_;

  // The queue's one lock and what it guards, the fields of every turn next to it. Every
  // waiter (callers for room, the writer for entries, shut down for the writer's end) waits on
  // changed_ and tests its own condition when woken; waiters are counted, so that nobody is woken
  // when nobody waits.
  alignas(64) std::mutex mutex_;
  // A ring of kQueueCapacity slots in slots_: count_ entries from first_ on are waiting.
  size_t first_ = 0;
  size_t count_ = 0;
  unsigned waitingCallers_ = 0;
  bool writerWaiting_ = false;
  bool closed_ = false;
  bool writerStarted_ = false;
  bool writerRunning_ = false;
  std::condition_variable changed_;
  std::vector<std::string> slots_;
  std::thread writer_;

  // Set by the caller whose entry makes the queue non-empty and when the queue closes, cleared by
  // the writer when it takes the last entry: a hint, read without the lock by the writer while it
  // waits a moment, on a cache line of its own so that the waiting does not slow down the lock.
  alignas(64) std::atomic<bool> pending_ = false;

  // Keeps entries whole on an output other than the console, which has its own lock.
  alignas(64) std::mutex outputMutex_;
};

}  // namespace Vantrell

#include "logging/log_queue.h"

#include <unistd.h>

#include "console/console.h"
#include "logging/thread_name.h"

namespace Vantrell {

namespace {

constexpr size_t kQueueCapacity = 2500;
constexpr std::string_view kWriterThreadName = "Console logger queue processing thread";
constexpr std::chrono::microseconds kWriterSpin(50);

}  // namespace

void LogQueue::StartWriter() {
  std::lock_guard lock(mutex_);
  if (writerStarted_ || closed_) {
    return;
  }
  slots_.resize(kQueueCapacity);
  writer_ = std::thread([self = shared_from_this()] { self->RunWriter(); });
  writerStarted_ = true;
  writerRunning_ = true;
}

void LogQueue::Enqueue(std::string& entry) {
  std::unique_lock lock(mutex_);
  if (count_ == kQueueCapacity && !closed_) {
    ++waitingCallers_;
    changed_.wait(lock, [this] { return closed_ || count_ < kQueueCapacity; });
    --waitingCallers_;
  }
  if (closed_) {
    lock.unlock();
    Write(entry);
    return;
  }
  const size_t count = count_;
  std::swap(slots_[(first_ + count) % kQueueCapacity], entry);
  count_ = count + 1;
  const bool wakeWriter = count == 0 && writerWaiting_;
  lock.unlock();
  // The entry that makes the queue non-empty tells the writer, after letting go of the lock so
  // that the writer does not run into it still held; later entries find the writer told.
  if (count == 0) {
    pending_.store(true, std::memory_order_release);
  }
  if (wakeWriter) {
    changed_.notify_all();
  }
}

void LogQueue::ShutDown(std::chrono::milliseconds maximumWait) {
  std::unique_lock lock(mutex_);
  Close();
  if (!writer_.joinable()) {
    // Never started, or already joined or left behind by an earlier shut down.
    return;
  }
  const bool finished = changed_.wait_for(lock, maximumWait, [this] { return !writerRunning_; });
  std::thread writer = std::move(writer_);
  lock.unlock();
  if (!writer.joinable()) {
    return;
  }
  // A writer stuck on a blocked output is left behind; it holds the queue, so nothing it uses
  // goes away, and it ends with the process.
  if (finished) {
    writer.join();
  } else {
    writer.detach();
  }
}

// The buffer of the entry last written goes into the slot that the next entry comes out of,
// for a caller to lay out a later entry in.
void LogQueue::RunWriter() {
  NameCurrentThread(kWriterThreadName);
  std::string entry;
  for (;;) {
    AwaitEntryBriefly();
    if (entry.capacity() > kLargestKeptLogBuffer) {
      entry = std::string();
    }
    std::unique_lock lock(mutex_);
    if (count_ == 0 && !closed_) {
      writerWaiting_ = true;
      changed_.wait(lock, [this] { return closed_ || count_ > 0; });
      writerWaiting_ = false;
    }
    const size_t count = count_;
    if (count == 0) {
      writerRunning_ = false;
      changed_.notify_all();
      return;
    }
    std::swap(slots_[first_], entry);
    first_ = (first_ + 1) % kQueueCapacity;
    count_ = count - 1;
    if (count_ == 0 && !closed_) {
      pending_.store(false, std::memory_order_relaxed);
    }
    const bool wakeCallers = count_ == kQueueCapacity - 1 && waitingCallers_ > 0;
    lock.unlock();
    if (wakeCallers) {
      changed_.notify_all();
    }
    if (!Write(entry)) {
      std::lock_guard failed(mutex_);
      Close();
    }
  }
}

void LogQueue::Close() {
  closed_ = true;
  pending_.store(true, std::memory_order_release);
  changed_.notify_all();
}

// Entries tend to come in bursts, each a little slower than the writer: waiting a moment for
// the next one, before sleeping on the lock's condition, spares every caller of a burst the cost
// of waking the writer.
void LogQueue::AwaitEntryBriefly() const {
  const auto deadline = std::chrono::steady_clock::now() + kWriterSpin;
  for (unsigned spins = 1; !pending_.load(std::memory_order_acquire); ++spins) {
    if (spins % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
      return;
    }
  }
}

// The whole entry in one write; standard output shares the console's lock and encoding.
bool LogQueue::Write(std::string_view entry) {
  if (outputDescriptor_ == STDOUT_FILENO) {
    ConsoleLock console;
    return console.Write(ConsoleStream::StandardOutput, entry);
  }
  std::lock_guard lock(outputMutex_);
  return ConsoleLock::WriteBytes(outputDescriptor_, entry);
}

}  // namespace Vantrell

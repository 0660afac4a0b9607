#include "launcher/logging.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/console.h"
#include "launcher/failure.h"
#include "launcher/log_entry.h"
#include "launcher/log_template.h"
#include "launcher/thread_name.h"

namespace Vantrell {

namespace {

constexpr size_t kQueueCapacity = 2500;
constexpr std::string_view kWriterThreadName = "Console logger queue processing thread";
constexpr std::chrono::microseconds kWriterSpin(50);
constexpr int kLockAttempts = 100;

// Buffers go round between callers and the writer, so that neither allocates nor frees memory for
// every entry: a buffer freed on another thread than the one that allocated it is dear.
constexpr size_t kSpareBuffers = 64;
constexpr size_t kLargestKeptBuffer = 16 * 1024;
thread_local std::string tEntryBuffer;
thread_local std::string tMessageBuffer;

// A buffer to lay out the next entry in; a nested log call (a value's conversion that logs) finds
// none and starts afresh.
std::string TakeBuffer(std::string& kept) {
  std::string buffer = std::exchange(kept, std::string());
  buffer.clear();
  return buffer;
}

void KeepBuffer(std::string& kept, std::string&& buffer) {
  if (buffer.capacity() <= kLargestKeptBuffer) {
    kept = std::move(buffer);
  }
}

}  // namespace

namespace detail {

class LoggingCore : public std::enable_shared_from_this<LoggingCore> {
 public:
  explicit LoggingCore(LoggingOptions options) : options_(std::move(options)) {}

  LogLevel MinimumLevel() const noexcept { return options_.minimumLevel; }

  std::shared_ptr<const std::string> Category(std::string_view name) {
    std::lock_guard lock(categoriesMutex_);
    auto found = categories_.find(name);
    if (found == categories_.end()) {
      found = categories_.emplace(std::string(name), std::make_shared<const std::string>(name)).first;
    }
    return found->second;
  }

  void AppendEntry(std::string& entry, LogLevel level, const std::string& category, std::string_view message,
                   const std::exception_ptr& failure) const {
    const bool colours = options_.colours ? *options_.colours : ColoursAllowed();
    Vantrell::AppendEntry(entry, level, category, options_.clock ? options_.clock() : std::chrono::system_clock::now(),
                          message, failure, colours);
  }

  void StartWriter() {
    std::lock_guard lock(mutex_);
    if (writerStarted_ || closed_) {
      return;
    }
    writer_ = std::thread([self = shared_from_this()] { self->RunWriter(); });
    writerStarted_ = true;
    writerRunning_ = true;
  }

  // Waits while the queue is full; once it is closed the caller writes its own entry.
  void Enqueue(std::string entry) {
    std::unique_lock lock = LockQueue();
    changed_.wait(lock, [this] { return closed_ || entries_.size() < kQueueCapacity; });
    if (closed_) {
      lock.unlock();
      Write(entry);
      KeepBuffer(tEntryBuffer, std::move(entry));
      return;
    }
    const bool wasEmpty = entries_.empty();
    entries_.push_back(std::move(entry));
    std::string spare;
    if (!spares_.empty()) {
      spare = std::move(spares_.back());
      spares_.pop_back();
    }
    lock.unlock();
    KeepBuffer(tEntryBuffer, std::move(spare));
    // Told after letting go of the lock, so that a writer waiting for it does not run into the
    // lock still held; and only when the writer does not know yet, to leave its cache line alone.
    if (!pending_.load(std::memory_order_relaxed)) {
      pending_.store(true, std::memory_order_release);
    }
    if (wasEmpty) {
      changed_.notify_all();
    }
  }

  void ShutDown(std::chrono::milliseconds maximumWait) {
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
    // A writer stuck on a blocked output is left behind; it holds the core, so nothing it uses
    // goes away, and it ends with the process.
    if (finished) {
      writer.join();
    } else {
      writer.detach();
    }
  }

 private:
  // One turn of the lock per entry: the last entry's outcome and buffer go back and the next entry
  // comes out in the same turn.
  void RunWriter() {
    NameCurrentThread(kWriterThreadName);
    std::string written;
    bool failed = false;
    for (;;) {
      if (!failed) {
        AwaitEntryBriefly();
      }
      std::unique_lock lock = LockQueue();
      if (failed) {
        Close();
      }
      if (spares_.size() < kSpareBuffers && written.capacity() > 0 && written.capacity() <= kLargestKeptBuffer) {
        spares_.push_back(std::move(written));
      }
      changed_.wait(lock, [this] { return closed_ || !entries_.empty(); });
      if (entries_.empty()) {
        writerRunning_ = false;
        changed_.notify_all();
        return;
      }
      std::string entry = std::move(entries_.front());
      entries_.pop_front();
      if (entries_.empty() && !closed_) {
        pending_.store(false, std::memory_order_relaxed);
      }
      const bool roomMade = entries_.size() == kQueueCapacity - 1;
      lock.unlock();
      if (roomMade) {
        changed_.notify_all();
      }
      failed = !Write(entry);
      written = std::move(entry);
    }
  }

  // The lock is held for a few instructions at a time, by a caller and the writer that take turns
  // with every entry; trying again a few times is far cheaper than sleeping and being woken.
  std::unique_lock<std::mutex> LockQueue() {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      if (mutex_.try_lock()) {
        return std::unique_lock(mutex_, std::adopt_lock);
      }
    }
    return std::unique_lock(mutex_);
  }

  // Under the lock.
  void Close() {
    closed_ = true;
    pending_.store(true, std::memory_order_release);
    changed_.notify_all();
  }

  // Entries tend to come in bursts, each a little slower than the writer: waiting a moment
  // for the next one, before sleeping on the lock's condition, spares every caller of a burst the
  // cost of waking the writer.
  void AwaitEntryBriefly() const {
    const auto deadline = std::chrono::steady_clock::now() + kWriterSpin;
    for (unsigned spins = 1; !pending_.load(std::memory_order_acquire); ++spins) {
      if (spins % 64 == 0 && std::chrono::steady_clock::now() >= deadline) {
        return;
      }
    }
  }

  // The whole entry in one write; standard output shares the console's lock and encoding.
  bool Write(std::string_view entry) {
    if (options_.outputDescriptor == STDOUT_FILENO) {
      ConsoleLock console;
      return console.Write(ConsoleStream::StandardOutput, entry);
    }
    std::lock_guard lock(outputMutex_);
    return ConsoleLock::WriteBytes(options_.outputDescriptor, entry);
  }

  const LoggingOptions options_;

  std::mutex categoriesMutex_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> categories_;

  // The queue's one lock; every waiter (callers for room, the writer for entries, shut down for
  // the writer's end) waits on changed_ and tests its own condition when woken.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> entries_;
  // Buffers of written entries, handed back to callers to lay out their next entries in.
  std::vector<std::string> spares_;
  bool closed_ = false;
  bool writerStarted_ = false;
  bool writerRunning_ = false;
  std::thread writer_;

  // Set while entries wait or the queue is closed; read without the lock by the waiting writer,
  // on a cache line of its own so that the waiting does not slow down the lock.
  alignas(64) std::atomic<bool> pending_ = false;

  // Keeps entries whole on an output other than the console, which has its own lock.
  alignas(64) std::mutex outputMutex_;
};

}  // namespace detail

Logger::Logger(std::shared_ptr<detail::LoggingCore> core, std::shared_ptr<const std::string> category,
               LogLevel minimumLevel)
    : core_(std::move(core)), category_(std::move(category)), minimumLevel_(minimumLevel) {}

void Logger::Log(LogLevel level, std::optional<std::string_view> messageTemplate, std::span<const LogValue> args,
                 std::exception_ptr failure) const {
  if (!IsEnabled(level)) {
    return;
  }
  std::string message = TakeBuffer(tMessageBuffer);
  std::string entry = TakeBuffer(tEntryBuffer);
  try {
    AppendMessage(message, messageTemplate, args);
    core_->AppendEntry(entry, level, *category_, message, failure);
  } catch (...) {
    KeepBuffer(tMessageBuffer, std::move(message));
    throw Failure("Vantrell.AggregateException", "An error occurred while writing to logger(s).",
                  std::current_exception());
  }
  KeepBuffer(tMessageBuffer, std::move(message));
  core_->Enqueue(std::move(entry));
}

LoggingFacility::LoggingFacility(LoggingOptions options)
    : core_(std::make_shared<detail::LoggingCore>(std::move(options))) {}

LoggingFacility::~LoggingFacility() { ShutDown(); }

Logger LoggingFacility::GetLogger(std::string_view category) {
  core_->StartWriter();
  return Logger(core_, core_->Category(category), core_->MinimumLevel());
}

void LoggingFacility::ShutDown(std::chrono::milliseconds maximumWait) { core_->ShutDown(maximumWait); }

}  // namespace Vantrell

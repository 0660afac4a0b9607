#include "launcher/logging/logging.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "launcher/console/console.h"
#include "launcher/logging/log_entry.h"
#include "launcher/logging/log_template.h"
#include "launcher/logging/thread_name.h"

namespace Vantrell {

namespace {

constexpr size_t kQueueCapacity = 2500;
constexpr std::string_view kWriterThreadName = "Console logger queue processing thread";
constexpr std::chrono::microseconds kWriterSpin(50);

// Entry buffers go round between callers and the writer (through the queue's slots), so that
// neither allocates nor frees memory for every entry: memory freed on another thread than the one
// that allocated it is dear. A buffer larger than this is let go rather than kept, so that the
// slots never hold more than a few megabytes.
constexpr size_t kLargestKeptBuffer = 1024;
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
    slots_.resize(kQueueCapacity);
    writer_ = std::thread([self = shared_from_this()] { self->RunWriter(); });
    writerStarted_ = true;
    writerRunning_ = true;
  }

  // Waits while the queue is full; once it is closed the caller writes its own entry. The entry's
  // buffer goes into the queue, and `entry` comes back with a buffer that an earlier entry left in
  // its slot (or empty).
  void Enqueue(std::string& entry) {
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
  // The buffer of the entry last written goes into the slot that the next entry comes out of,
  // for a caller to lay out a later entry in.
  void RunWriter() {
    NameCurrentThread(kWriterThreadName);
    std::string entry;
    for (;;) {
      AwaitEntryBriefly();
      if (entry.capacity() > kLargestKeptBuffer) {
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

  // Under the lock.
  void Close() {
    closed_ = true;
    pending_.store(true, std::memory_order_release);
    changed_.notify_all();
  }

  // Entries tend to come in bursts, each a little slower than the writer: waiting a moment for
  // the next one, before sleeping on the lock's condition, spares every caller of a burst the cost
  // of waking the writer.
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
  core_->Enqueue(entry);
  KeepBuffer(tEntryBuffer, std::move(entry));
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

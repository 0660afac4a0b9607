/*
 * Renders log entries on the calling thread and passes them to a queue shared by the facility and
 * its loggers. GetLogger starts the writer and hands out a handle holding the core, the category
 * text and the minimum level. Log lays out the message, then the whole entry around it, in
 * per-thread buffers, and enqueues only a finished entry. Since loggers share ownership of the
 * core, they may outlive the facility.
 */
#include "logging/logging.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/failure.h"
#include "console/console.h"
#include "logging/log_entry.h"
#include "logging/log_queue.h"
#include "logging/log_template.h"

namespace Vantrell {

namespace {

thread_local std::string tEntryBuffer;
thread_local std::string tMessageBuffer;

// A buffer to lay out the next entry in; a nested log call (a value's conversion that logs) finds
// none and starts afresh.
std::string TakeBuffer(std::string& kept) {
  std::string buffer = std::exchange(kept, std::string());
  // Clearing keeps the capacity, so later entries on the same thread reuse the allocation.
  buffer.clear();
  return buffer;
}

void KeepBuffer(std::string& kept, std::string&& buffer) {
  // A buffer grown past the limit is freed instead, so one huge entry does not hold its memory for
  // the thread's lifetime.
  if (buffer.capacity() <= kLargestKeptLogBuffer) {
    kept = std::move(buffer);
  }
}

}  // namespace

namespace detail {

class LoggingCore {
 public:
  explicit LoggingCore(LoggingOptions options)
      : options_(std::move(options)), queue_(std::make_shared<LogQueue>(options_.outputDescriptor)) {}

  LogLevel MinimumLevel() const noexcept { return options_.minimumLevel; }

  std::shared_ptr<const std::string> Category(std::string_view name) {
    std::lock_guard lock(categoriesMutex_);
    // The transparent std::less<> lets the view be looked up directly; a string is built only for
    // a new category.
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

  LogQueue& Queue() noexcept { return *queue_; }

 private:
  // Must stay declared before queue_, whose construction reads options_.outputDescriptor: members
  // are initialised in declaration order.
  const LoggingOptions options_;
  std::mutex categoriesMutex_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> categories_;
  const std::shared_ptr<LogQueue> queue_;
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
    // Whichever step threw, the message buffer goes back for reuse, while the half-built entry is
    // discarded and never queued.
    KeepBuffer(tMessageBuffer, std::move(message));
    throw Failure(FailureType::kAggregateException, "An error occurred while writing to logger(s).",
                  std::current_exception());
  }
  KeepBuffer(tMessageBuffer, std::move(message));
  core_->Queue().Enqueue(entry);
  KeepBuffer(tEntryBuffer, std::move(entry));
}

LoggingFacility::LoggingFacility(LoggingOptions options)
    : core_(std::make_shared<detail::LoggingCore>(std::move(options))) {}

LoggingFacility::~LoggingFacility() { ShutDown(); }

Logger LoggingFacility::GetLogger(std::string_view category) {
  // Runs on every call, not only the first, and before the caller has a logger to use.
  core_->Queue().StartWriter();
  return Logger(core_, core_->Category(category), core_->MinimumLevel());
}

void LoggingFacility::ShutDown(std::chrono::milliseconds maximumWait) { core_->Queue().ShutDown(maximumWait); }

}  // namespace Vantrell

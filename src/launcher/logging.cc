#include "launcher/logging.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "launcher/console.h"
#include "launcher/failure.h"
#include "launcher/log_template.h"
#include "launcher/thread_name.h"

namespace Vantrell {

namespace {

constexpr size_t kQueueCapacity = 2500;
constexpr std::string_view kWriterThreadName = "Console logger queue processing thread";
constexpr std::string_view kIndent = "      ";
constexpr std::string_view kLabelEnd = "\x1b[39m\x1b[22m\x1b[49m";

struct LevelStyle {
  std::string_view label;
  std::string_view colours;
};

// Indexed by level, Trace to Critical.
constexpr LevelStyle kLevelStyles[] = {
    {"trce", "\x1b[40m\x1b[37m"},          {"dbug", "\x1b[40m\x1b[37m"}, {"info", "\x1b[40m\x1b[32m"},
    {"warn", "\x1b[40m\x1b[1m\x1b[33m"}, {"fail", "\x1b[41m\x1b[30m"}, {"crit", "\x1b[41m\x1b[1m\x1b[37m"},
};

void AppendTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// "[yyyy-MM-dd HH:mm:ss] " in local time. The text of the last second is kept per thread, since
// converting to local time is the dearest part of an entry and most entries share their second.
void AppendTimestamp(std::string& entry, std::chrono::system_clock::time_point time) {
  struct Cached {
    bool valid = false;
    std::int64_t second = 0;
    char text[32] = {};
    size_t length = 0;
  };
  thread_local Cached cached;
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  if (!cached.valid || cached.second != second) {
    const auto seconds = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long year = 1900L + local.tm_year;
    char* out = cached.text;
    *out++ = '[';
    if (year >= 0 && year <= 9999) {
      AppendTwoDigits(out, static_cast<int>(year / 100));
      AppendTwoDigits(out + 2, static_cast<int>(year % 100));
      out += 4;
    } else {
      const std::string digits = std::to_string(year);
      out = std::copy(digits.begin(), digits.end(), out);
    }
    *out++ = '-';
    AppendTwoDigits(out, local.tm_mon + 1);
    out[2] = '-';
    AppendTwoDigits(out + 3, local.tm_mday);
    out[5] = ' ';
    AppendTwoDigits(out + 6, local.tm_hour);
    out[8] = ':';
    AppendTwoDigits(out + 9, local.tm_min);
    out[11] = ':';
    AppendTwoDigits(out + 12, local.tm_sec);
    out[14] = ']';
    out[15] = ' ';
    cached.length = static_cast<size_t>(out + 16 - cached.text);
    cached.second = second;
    cached.valid = true;
  }
  entry.append(cached.text, cached.length);
}

// Six blanks before the text and after every line feed in it; an empty text adds nothing.
void AppendIndented(std::string& entry, std::string_view text) {
  if (text.empty()) {
    return;
  }
  entry += kIndent;
  size_t start = 0;
  for (size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos; lineFeed = text.find('\n', start)) {
    entry.append(text.substr(start, lineFeed + 1 - start));
    entry += kIndent;
    start = lineFeed + 1;
  }
  entry.append(text.substr(start));
  entry += '\n';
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

  std::string RenderEntry(LogLevel level, const std::string& category, std::string_view message,
                          const std::exception_ptr& failure) const {
    std::string entry;
    entry.reserve(64 + category.size() + message.size() + message.size() / 8);
    AppendTimestamp(entry, options_.clock ? options_.clock() : std::chrono::system_clock::now());
    const LevelStyle& style = kLevelStyles[static_cast<int>(level)];
    const bool colours = options_.colours ? *options_.colours : ColoursAllowed();
    if (colours) {
      entry += style.colours;
      entry += style.label;
      entry += kLabelEnd;
    } else {
      entry += style.label;
    }
    entry += ": ";
    entry += category;
    entry += "[0]\n";
    AppendIndented(entry, message);
    if (failure) {
      AppendIndented(entry, FailureText(failure));
    }
    return entry;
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
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || entries_.size() < kQueueCapacity; });
    if (closed_) {
      lock.unlock();
      Write(entry);
      return;
    }
    const bool wasEmpty = entries_.empty();
    entries_.push_back(std::move(entry));
    lock.unlock();
    if (wasEmpty) {
      changed_.notify_all();
    }
  }

  void ShutDown(std::chrono::milliseconds maximumWait) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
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
  void RunWriter() {
    NameCurrentThread(kWriterThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closed_ || !entries_.empty(); });
      if (entries_.empty()) {
        break;
      }
      std::string entry = std::move(entries_.front());
      entries_.pop_front();
      const bool roomMade = entries_.size() == kQueueCapacity - 1;
      lock.unlock();
      if (roomMade) {
        changed_.notify_all();
      }
      const bool written = Write(entry);
      lock.lock();
      if (!written && !closed_) {
        closed_ = true;
        changed_.notify_all();
      }
    }
    writerRunning_ = false;
    changed_.notify_all();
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
  bool closed_ = false;
  bool writerStarted_ = false;
  bool writerRunning_ = false;
  std::thread writer_;

  // Keeps entries whole on an output other than the console, which has its own lock.
  std::mutex outputMutex_;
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
  std::string entry;
  try {
    entry = core_->RenderEntry(level, *category_, RenderMessage(messageTemplate, args), failure);
  } catch (...) {
    throw Failure("Vantrell.AggregateException", "An error occurred while writing to logger(s).",
                  std::current_exception());
  }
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

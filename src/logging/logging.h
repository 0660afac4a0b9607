#pragma once

// The one logging facility of the system.
//
// A LoggingFacility owns one bounded queue (2500 rendered entries) and one background writer that
// puts entries on standard output in the order they were queued. Loggers are cheap handles bound to
// a category; a call below the minimum level returns at once, before anything is rendered. Entries
// are rendered on the calling thread:
//
//   [yyyy-MM-dd HH:mm:ss] info: Category[0]
//         message, every line indented by six blanks
//         failure text, laid out the same way
//
// The writer thread starts when the first logger is handed out. Destroying the facility shuts it
// down: the queue closes and the writer gets at most 1500 ms to write what is queued; after that it
// is left to end with the process. Once the queue is closed (shut down, or a write that failed),
// callers write their own entries. No write failure ever reaches a caller.

#include <unistd.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Vantrell {

enum class LogLevel : int { Trace = 0, Debug = 1, Information = 2, Warning = 3, Error = 4, Critical = 5, None = 6 };

// The value for one hole of a message template. A value given by reference (a text, a list of
// texts) is not copied: it refers to the caller's object, which must outlive the log call, as the
// temporaries of a call's argument list do. That keeps a call that its level drops almost free.
class LogValue {
 public:
  using Items = std::vector<std::optional<std::string>>;
  // Any other value: a conversion to its own text form, which may fail by throwing.
  using Formatter = std::function<std::string()>;
  using Storage = std::variant<std::monostate, std::string_view, std::string, std::span<const std::string>,
                               std::span<const std::optional<std::string>>, Items, std::int64_t, std::uint64_t, double,
                               bool, Formatter>;

  LogValue(std::nullopt_t) {}
  LogValue(std::nullptr_t) {}
  LogValue(const char* text) {
    if (text != nullptr) {
      value_ = std::string_view(text);
    }
  }
  LogValue(const std::string& text) : value_(std::string_view(text)) {}
  LogValue(std::string&& text) : value_(std::move(text)) {}
  LogValue(std::string_view text) : value_(text) {}
  LogValue(bool truth) : value_(truth) {}
  template <std::signed_integral Integer>
  requires(!std::same_as<Integer, char>) LogValue(Integer number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral Integer>
  requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>) LogValue(Integer number)
      : value_(static_cast<std::uint64_t>(number)) {}
  LogValue(double number) : value_(number) {}
  LogValue(const std::vector<std::string>& items) : value_(std::span<const std::string>(items)) {}
  LogValue(std::vector<std::string>&& items)
      : value_(Items(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()))) {}
  LogValue(const Items& items) : value_(std::span<const std::optional<std::string>>(items)) {}
  LogValue(Items&& items) : value_(std::move(items)) {}
  LogValue(Formatter formatter) : value_(std::move(formatter)) {}
  template <typename T>
  LogValue(const std::optional<T>& value) {
    if (value) {
      value_ = LogValue(*value).value_;
    }
  }

  const Storage& Value() const noexcept { return value_; }

 private:
  Storage value_;
};

namespace detail {
class LoggingCore;
}

// A handle bound to one category; copies share the facility's queue.
class Logger {
 public:
  const std::string& Category() const noexcept { return *category_; }
  // A level is enabled when it is at least the minimum level and is not None.
  bool IsEnabled(LogLevel level) const noexcept {
    return static_cast<int>(level) >= static_cast<int>(minimumLevel_) &&
           static_cast<int>(level) < static_cast<int>(LogLevel::None);
  }

  // Renders and queues one entry (event id 0). Throws a Failure with the message
  // "An error occurred while writing to logger(s)." when the template has more holes than
  // arguments or an argument cannot be converted; nothing is written then.
  void Log(LogLevel level, std::optional<std::string_view> messageTemplate, std::span<const LogValue> args,
           std::exception_ptr failure = nullptr) const;

  void LogDebug(std::string_view messageTemplate, std::initializer_list<LogValue> args = {}) const {
    LogAt(LogLevel::Debug, messageTemplate, args);
  }
  void LogInformation(std::string_view messageTemplate, std::initializer_list<LogValue> args = {}) const {
    LogAt(LogLevel::Information, messageTemplate, args);
  }
  void LogWarning(std::string_view messageTemplate, std::initializer_list<LogValue> args = {}) const {
    LogAt(LogLevel::Warning, messageTemplate, args);
  }
  void LogError(std::exception_ptr failure, std::string_view message) const {
    if (IsEnabled(LogLevel::Error)) {
      Log(LogLevel::Error, message, {}, std::move(failure));
    }
  }

 private:
  friend class LoggingFacility;
  Logger(std::shared_ptr<detail::LoggingCore> core, std::shared_ptr<const std::string> category, LogLevel minimumLevel);

  void LogAt(LogLevel level, std::string_view messageTemplate, std::initializer_list<LogValue> args) const {
    if (IsEnabled(level)) {
      Log(level, messageTemplate, std::span<const LogValue>(args.begin(), args.size()));
    }
  }

  std::shared_ptr<detail::LoggingCore> core_;
  std::shared_ptr<const std::string> category_;
  LogLevel minimumLevel_;
};

struct LoggingOptions {
  LogLevel minimumLevel = LogLevel::Information;
  // Where entries go; standard output, under the console lock, unless a test points it elsewhere.
  int outputDescriptor = STDOUT_FILENO;
  // Absent: the console's colour decision.
  std::optional<bool> colours;
  // The time of a call; tests fix it to compare whole entries.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class LoggingFacility {
 public:
  explicit LoggingFacility(LoggingOptions options = {});
  ~LoggingFacility();
  LoggingFacility(const LoggingFacility&) = delete;
  LoggingFacility& operator=(const LoggingFacility&) = delete;

  // The same category always gives a logger bound to the same category text.
  Logger GetLogger(std::string_view category);

  // Closes the queue and waits for the writer to finish what is queued, at most maximumWait.
  void ShutDown(std::chrono::milliseconds maximumWait = std::chrono::milliseconds(1500));

 private:
  std::shared_ptr<detail::LoggingCore> core_;
};

}  // namespace Vantrell

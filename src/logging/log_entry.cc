/*
 * Lays out one entry at the end of the caller's string: timestamp, level label and category on the
 * first line, then the message and the failure text through the same indenting step. Text already
 * in the string stays. The only state kept between calls is each thread's last timestamp, so
 * laying out entries needs no lock here.
 */
#include "logging/log_entry.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "base/failure.h"

namespace Vantrell {

namespace {

constexpr std::string_view kIndent = "      ";
// Restores the default foreground, normal intensity and default background, so that the label's
// colours do not run into the category.
constexpr std::string_view kLabelEnd = "\x1b[39m\x1b[22m\x1b[49m";

struct LevelStyle {
  std::string_view label;
  std::string_view colours;
};

// Indexed by level, Trace to Critical.
constexpr LevelStyle kLevelStyles[] = {
    {"trce", "\x1b[40m\x1b[37m"},        {"dbug", "\x1b[40m\x1b[37m"}, {"info", "\x1b[40m\x1b[32m"},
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
    // Second 0 is a real time, so the number alone cannot mark an empty cache.
    bool valid = false;
    std::int64_t second = 0;
    char text[32] = {};
    size_t length = 0;
  };
  thread_local Cached cached;
  // Rounds down even before 1970: half a second before the epoch gives -1, where truncation would
  // give 0.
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
      // tm_year is an int, so the year takes at most 11 characters with its sign and the whole
      // text 29 of the 32 bytes.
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
    // The sixteen characters from the month on have fixed places; with a four-digit year, out
    // stands at 6 and the length is 22.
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
  // "a\nb" becomes two indented lines; a text that ends in a line feed leaves a last line of six
  // blanks.
  for (size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos; lineFeed = text.find('\n', start)) {
    entry.append(text.substr(start, lineFeed + 1 - start));
    entry += kIndent;
    start = lineFeed + 1;
  }
  entry.append(text.substr(start));
  entry += '\n';
}

}  // namespace

void AppendEntry(std::string& entry, LogLevel level, std::string_view category,
                 std::chrono::system_clock::time_point time, std::string_view message,
                 const std::exception_ptr& failure, bool colours) {
  // Only an estimate to spare reallocations: an eighth of the message allows for indents, and the
  // failure text is not counted, so the string may still grow.
  entry.reserve(entry.size() + 64 + category.size() + message.size() + message.size() / 8);
  AppendTimestamp(entry, time);
  const LevelStyle& style = kLevelStyles[static_cast<int>(level)];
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
}

}  // namespace Vantrell

#pragma once

// The layout of one log entry, as the console shows it:
//
//   [yyyy-MM-dd HH:mm:ss] info: Category[0]
//         message, six blanks before it and after every line feed in it
//         failure text, laid out the same way
//
// The timestamp is local time; an empty message adds no line. With colours only the level label is
// coloured, by the level's background and foreground sequences.

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "logging/logging.h"

namespace Vantrell {

// Appends the entry to `entry`; `level` is one of Trace to Critical.
void AppendEntry(std::string& entry, LogLevel level, std::string_view category,
                 std::chrono::system_clock::time_point time, std::string_view message,
                 const std::exception_ptr& failure, bool colours);

}  // namespace Vantrell

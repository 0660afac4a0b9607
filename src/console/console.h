#pragma once

// The console conventions shared by the command line, the logger and the process runner.
//
// - Colour decision: made once per process from standard output alone. On a terminal colours are
//   on unless NO_COLOR is present (any value, empty included); redirected, they are off unless
//   CLICOLOR_FORCE holds "1" or "true" in any letter case.
// - Console text encoding: UTF-8, unless the first of LC_ALL, LC_MESSAGES, LANG that is set and not
//   blank names another character set (after its first "." and before any "@") that iconv can
//   convert. Text is kept as UTF-8 inside the program and converted only at the console's edge.
// - Console writes: every write to standard output or standard error holds one process-wide lock,
//   so log entries and command-line texts never interleave.

#include <mutex>
#include <string>
#include <string_view>

namespace Vantrell {

bool ColoursAllowed();

// The character set's name as iconv knows it; "UTF-8" by default.
const std::string& ConsoleEncoding();

// UTF-8 text to console bytes; characters the console encoding cannot hold become "?".
std::string EncodeForConsole(std::string_view utf8);
// Console bytes to UTF-8 text; no byte-order mark is looked for, malformed input becomes U+FFFD.
std::string DecodeFromConsole(std::string_view bytes);
// DecodeFromConsole for bytes the caller hands over: well-formed UTF-8 read in a UTF-8 console
// comes back as it is, without a copy (a child's output may be megabytes).
std::string DecodeOwnedFromConsole(std::string bytes);
// The colour decision for an explicit terminal state and environment; ColoursAllowed() applies it
// to standard output and the process environment.
bool DecideColours(bool outputIsTerminal, const char* noColor, const char* colourForce);
// The encoding named by locale variable values (each may be null), before the iconv check.
std::string CharsetFromLocale(const char* lcAll, const char* lcMessages, const char* lang);

inline constexpr std::string_view kRedForeground = "\x1b[31m";
inline constexpr std::string_view kResetColours = "\x1b[0m";

enum class ConsoleStream { StandardOutput, StandardError };

// Holds the console lock for a sequence of writes that must stay together (the red error report:
// colour on standard output, texts on standard error, reset on standard output).
class ConsoleLock {
 public:
  ConsoleLock();
  ConsoleLock(const ConsoleLock&) = delete;
  ConsoleLock& operator=(const ConsoleLock&) = delete;

  // Encodes and writes the whole text at once; false when the stream cannot be written.
  bool Write(ConsoleStream stream, std::string_view utf8);
  // Writes bytes already in the console encoding to a descriptor.
  static bool WriteBytes(int descriptor, std::string_view bytes);

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace Vantrell

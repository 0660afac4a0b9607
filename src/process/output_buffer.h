#pragma once

// One output stream of a child: its head is kept, at most kKeptOutputBytes of it, and the rest is
// read and dropped, so the child never blocks on a full pipe and memory stays flat whatever it
// prints. Every tool the installer runs prints a few KiB at most (hdiutil's -verbose attach is
// the most talkative); 4 MiB keeps all of any sane output, and more than a screen of any runaway
// one, for two streams at 8 MiB per run. A tool's last words (why it failed) come at the end, so
// the last few KiB of what was dropped are kept as well.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/unique_fd.h"

namespace Vantrell {

inline constexpr std::size_t kKeptOutputBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kKeptTailBytes = 4 * 1024;

struct Output {
  UniqueFd pipe;
  // The head; once anything was dropped it ends at a whole UTF-8 character.
  std::string bytes;
  // What was read beyond the head, the end of a character cut at the bound included.
  std::uint64_t dropped = 0;
  // The end of what was dropped, at most kKeptTailBytes, from the start of a character on.
  std::string tail;
};

// Reads what the pipe holds through `scratch`, keeping what fits in the head; false at the end of
// the stream. Throws std::system_error when the pipe cannot be read.
bool ReadSome(Output& output, std::span<char> scratch, const std::string& fileName);

}  // namespace Vantrell

#pragma once

// Response files: "@path" stands for the words written in the file at path (relative to the
// current directory). Lines are trimmed; empty lines and lines beginning with "#" are skipped;
// the other lines are split like a command line. A word of a file that begins with "@" and is
// longer than one character is replaced in place by the words of the file it names.
//
// Reading never fails: a file that is missing, unreadable, nested more than 32 levels deep or,
// together with the files it names, larger than 1 MiB gives an error message naming the outermost
// path and no words at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrell {

inline constexpr int kMaximumResponseFileDepth = 32;
inline constexpr size_t kMaximumResponseFileBytes = size_t{1} << 20;

struct ResponseFileWords {
  std::vector<std::string> words;
  // The whole error message when the file could not be read; words is then empty.
  std::optional<std::string> error;
};

// path is the word without its "@".
ResponseFileWords ReadResponseFile(const std::string& path);

// White space separates words, except inside double quotes; every double quote is removed.
// Words left empty are dropped.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace Vantrell

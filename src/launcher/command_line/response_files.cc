/*
 * Turns a response file into one flat list of words by recursion: a file is read whole, cut into
 * lines and split into words, and a nested file is expanded at the spot where its word stands. One
 * Expansion serves a whole call, so the word list and the byte count are shared by the files it
 * reads. The first stop is handed up unchanged through the levels, and the words collected until
 * then are dropped.
 */
#include "launcher/command_line/response_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/fd_io.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace Vantrell {

namespace {

// Why reading stopped; the message names the outermost file, whichever file failed.
struct ReadStop {
  enum class Kind { NotFound, Unreadable } kind;
  std::string reason;
};

class Expansion {
 public:
  // Appends the words of the file to words_; a stop ends the whole expansion.
  std::optional<ReadStop> Expand(const std::string& path, int depth) {
    // The outermost file has depth 1, so level 32 is still read and level 33 stops. A file that
    // names itself ends here at the latest.
    if (depth > kMaximumResponseFileDepth) {
      return ReadStop{ReadStop::Kind::Unreadable, "response files nest more than 32 levels deep"};
    }
    std::string content;
    if (std::optional<ReadStop> stop = ReadWhole(path, content)) {
      return stop;
    }
    std::string_view rest = content;
    // A UTF-8 byte order mark would otherwise stick to the first word or hide a leading "#".
    if (rest.starts_with("\xEF\xBB\xBF")) {
      rest.remove_prefix(3);
    }
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = TrimWhiteSpace(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty() || line.front() == '#') {
        continue;
      }
      for (std::string& word : SplitCommandLine(line)) {
        // Quotes are already gone here, so a quoted "@name" is expanded too; a lone "@" stays an
        // ordinary word.
        if (word.size() > 1 && word.front() == '@') {
          if (std::optional<ReadStop> stop = Expand(word.substr(1), depth + 1)) {
            return stop;
          }
        } else {
          words_.push_back(std::move(word));
        }
      }
    }
    return std::nullopt;
  }

  std::vector<std::string>& Words() { return words_; }

 private:
  std::optional<ReadStop> ReadWhole(const std::string& path, std::string& content) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
      // Copied at once, because later calls may change errno.
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) {
        return ReadStop{ReadStop::Kind::NotFound, {}};
      }
      return ReadStop{ReadStop::Kind::Unreadable, std::strerror(error)};
    }
    // The limit is what earlier files left over: after 1000000 bytes the next may hold 48576. A
    // file named twice counts twice.
    const ReadEnd end = ReadToEnd(file.Get(), content, kMaximumResponseFileBytes - bytesRead_);
    if (end.error != 0) {
      return ReadStop{ReadStop::Kind::Unreadable, std::strerror(end.error)};
    }
    if (end.tooLarge) {
      return ReadStop{ReadStop::Kind::Unreadable, "response files hold more than 1048576 bytes"};
    }
    bytesRead_ += content.size();
    return std::nullopt;
  }

  std::vector<std::string> words_;
  size_t bytesRead_ = 0;
};

}  // namespace

ResponseFileWords ReadResponseFile(const std::string& path) {
  Expansion expansion;
  if (std::optional<ReadStop> stop = expansion.Expand(path, 1)) {
    if (stop->kind == ReadStop::Kind::NotFound) {
      return {{}, "Response file not found '" + path + "'."};
    }
    return {{}, "Error reading response file '" + path + "': " + stop->reason};
  }
  return {std::move(expansion.Words()), std::nullopt};
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    // A quote only switches the mode and does not end a word: a"b c"d gives the single word "ab
    // cd". A quote left open lasts to the end of the text.
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsWhiteSpace(c)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace Vantrell

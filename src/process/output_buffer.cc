/*
 * Reads a child's output into a bounded head and, once that is full, a rolling tail. ReadSome
 * passes each chunk to Keep, which fills the head until the first drop and from then on only
 * counts bytes and updates the tail.
 */
#include "process/output_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/fd_io.h"
#include "base/utf8.h"

namespace Vantrell {

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

void KeepTail(std::string& tail, std::string_view bytes) {
  if (bytes.size() >= kKeptTailBytes) {
    tail.assign(bytes.substr(bytes.size() - kKeptTailBytes));
  } else {
    tail.append(bytes);
    if (tail.size() > kKeptTailBytes) {
      tail.erase(0, tail.size() - kKeptTailBytes);
    }
  }
  // Cutting the front can leave up to three continuation bytes of a character whose first byte is
  // gone; they are removed.
  std::size_t start = 0;
  while (start < tail.size() && start < 3 && IsContinuationByte(tail[start])) {
    ++start;
  }
  tail.erase(0, start);
}

void Keep(Output& output, std::string_view bytes) {
  std::string& head = output.bytes;
  // The subtraction cannot wrap, as the head never grows past kKeptOutputBytes.
  if (output.dropped == 0 && bytes.size() <= kKeptOutputBytes - head.size()) {
    head.append(bytes);
    return;
  }
  if (output.dropped == 0) {
    const std::size_t room = kKeptOutputBytes - head.size();
    head.append(bytes.substr(0, room));
    // The head's text ends with a whole character, not with a U+FFFD made by the cut.
    const std::size_t whole = EndOfWholeCharacters(head);
    // If the bound falls after two bytes of a three-byte character, dropped starts at 2 and those
    // bytes open the tail, where the following bytes complete the character.
    output.dropped = head.size() - whole;
    KeepTail(output.tail, std::string_view(head).substr(whole));
    head.resize(whole);
    bytes.remove_prefix(room);
  }
  output.dropped += bytes.size();
  KeepTail(output.tail, bytes);
}

}  // namespace

bool ReadSome(Output& output, std::span<char> scratch, const std::string& fileName) {
  while (true) {
    const ssize_t count = ::read(output.pipe.Get(), scratch.data(), scratch.size());
    if (count > 0) {
      Keep(output, std::string_view(scratch.data(), static_cast<std::size_t>(count)));
      return true;
    }
    if (count == 0) {
      return false;
    }
    if (errno != EINTR) {
      ThrowSystemError(errno, "Reading the output of process '" + fileName + "'");
    }
  }
}

}  // namespace Vantrell

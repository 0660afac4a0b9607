#include "process/output_buffer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "process/output_hints.h"

namespace Vantrell {

namespace {

// Extends the checked prefix over the newly read bytes; after the first fault it stops checking.
void CheckNewBytes(Output& output) {
  if (output.malformed) {
    return;
  }
  const std::string_view bytes = output.bytes;
  const size_t end = EndOfWholeCharacters(bytes);
  if (IsWellFormedUtf8(bytes.substr(output.wellFormed, end - output.wellFormed))) {
    output.wellFormed = end;
  } else {
    output.malformed = true;
  }
}

// Makes room for `more` bytes. The buffer grows fourfold, so a large output is copied far less
// often than with doubling; each new buffer asks for huge pages before it is first written, which
// spares a gibibyte of output some 250,000 page faults.
void Reserve(std::string& bytes, size_t more) {
  if (bytes.capacity() - bytes.size() >= more) {
    return;
  }
  std::string grown;
  grown.reserve(std::max(bytes.capacity() * 4, bytes.size() + more));
  AdviseHugePages(grown.data(), grown.capacity());
  grown.append(bytes);
  bytes.swap(grown);
}

// The least one read asks for, so the end of the stream (nothing waiting) is read too.
constexpr size_t kLeastRead = 4096;

}  // namespace

bool ReadSome(Output& output, const std::string& fileName) {
  int waiting = 0;
  if (::ioctl(output.pipe.Get(), FIONREAD, &waiting) != 0) {
    waiting = 0;
  }
  const size_t wanted = std::max(static_cast<size_t>(std::max(waiting, 0)), kLeastRead);
  std::string& bytes = output.bytes;
  const size_t filled = bytes.size();
  Reserve(bytes, wanted);
  bytes.resize(filled + wanted);
  while (true) {
    const ssize_t count = ::read(output.pipe.Get(), bytes.data() + filled, wanted);
    if (count >= 0) {
      bytes.resize(filled + static_cast<size_t>(count));
      if (count == 0) {
        return false;
      }
      CheckNewBytes(output);
      return true;
    }
    if (errno != EINTR) {
      bytes.resize(filled);
      throw std::system_error(errno, std::generic_category(), "Reading the output of process '" + fileName + "'");
    }
  }
}

}  // namespace Vantrell

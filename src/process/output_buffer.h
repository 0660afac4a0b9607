#pragma once

// The buffer that collects one output stream of a child, checking as the bytes arrive that they
// are well-formed UTF-8.

#include <cstddef>
#include <string>

#include "base/unique_fd.h"

namespace Vantrell {

struct Output {
  UniqueFd pipe;
  std::string bytes;
  // The bytes up to here are well-formed UTF-8, checked as they arrived while still in the cache,
  // so decoding a large output need not scan it all again at the end.
  size_t wellFormed = 0;
  bool malformed = false;
};

// Reads what the pipe holds straight onto the end of the buffer; false at the end of the stream.
// Asking first how much is waiting bounds the zero-filling that resize does to bytes that the read
// then overwrites while they are in the cache.
// Throws std::system_error when the pipe cannot be read.
bool ReadSome(Output& output, const std::string& fileName);

}  // namespace Vantrell

// The fast well-formedness check must agree with the lossy decoder on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (Vantrell::IsWellFormedUtf8(bytes) != (Vantrell::DecodeUtf8Lossy(bytes) == bytes)) {
    std::abort();
  }
  return 0;
}

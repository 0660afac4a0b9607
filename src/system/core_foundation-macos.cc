#include "system/core_foundation.h"

#include <vector>

namespace Vantrell {

namespace {

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

}  // namespace

std::optional<std::string> CFStringText(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
    return std::nullopt;
  }
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(value), kCFStringEncodingUTF8) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  if (!CFStringGetCString(value, buffer.data(), size, kCFStringEncodingUTF8)) {
    return std::nullopt;
  }
  return std::string(buffer.data());
}

}  // namespace Vantrell

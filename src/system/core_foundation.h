#pragma once

// The few CoreFoundation calls that the macOS seams share, declared by their documented C
// signatures (every object reference an opaque pointer), so that the tool builds without the macOS
// SDK's headers. Only macOS files include this; the framework is linked there alone.

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
using CFTypeRef = const void*;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = std::uint32_t;
using Boolean = unsigned char;

void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFTypeRef string);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFTypeRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
}

namespace Vantrell {

// An object that a Copy or Create call handed over, released with its owner.
class CFOwned {
 public:
  explicit CFOwned(CFTypeRef object) : object_(object) {}
  ~CFOwned() {
    if (object_ != nullptr) {
      CFRelease(object_);
    }
  }
  CFOwned(const CFOwned&) = delete;
  CFOwned& operator=(const CFOwned&) = delete;
  CFTypeRef Get() const { return object_; }

 private:
  CFTypeRef object_;
};

// The UTF-8 text of a CFString; absent for no object, another type, or a text that does not convert.
std::optional<std::string> CFStringText(CFTypeRef value);

}  // namespace Vantrell

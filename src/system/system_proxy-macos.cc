#include <cstdint>
#include <string>
#include <vector>

#include "system/system_proxy.h"

// The few CoreFoundation and SystemConfiguration calls used here, declared by their documented C
// signatures; every object reference is passed as an opaque pointer.
extern "C" {
using CFTypeRef = const void*;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = std::uint32_t;
using CFNumberType = CFIndex;
using Boolean = unsigned char;

void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
const void* CFDictionaryGetValue(CFTypeRef dictionary, const void* key);
Boolean CFNumberGetValue(CFTypeRef number, CFNumberType type, void* value);
CFIndex CFStringGetLength(CFTypeRef string);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFTypeRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFIndex CFArrayGetCount(CFTypeRef array);
const void* CFArrayGetValueAtIndex(CFTypeRef array, CFIndex index);

CFTypeRef SCDynamicStoreCopyProxies(CFTypeRef store);
extern const CFTypeRef kSCPropNetProxiesHTTPSEnable;
extern const CFTypeRef kSCPropNetProxiesHTTPSProxy;
extern const CFTypeRef kSCPropNetProxiesHTTPSPort;
extern const CFTypeRef kSCPropNetProxiesExceptionsList;
extern const CFTypeRef kSCPropNetProxiesProxyAutoConfigEnable;
extern const CFTypeRef kSCPropNetProxiesProxyAutoDiscoveryEnable;
}

namespace Vantrell {
namespace {

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFNumberType kCFNumberIntType = 9;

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

std::optional<std::string> Text(CFTypeRef value) {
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

std::optional<int> Number(CFTypeRef value) {
  int number = 0;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(value, kCFNumberIntType, &number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<SystemProxy> HttpsProxyOf(CFTypeRef settings) {
  const std::optional<int> enabled = Number(CFDictionaryGetValue(settings, kSCPropNetProxiesHTTPSEnable));
  const std::optional<std::string> host = Text(CFDictionaryGetValue(settings, kSCPropNetProxiesHTTPSProxy));
  if (enabled.value_or(0) == 0 || !host || host->empty()) {
    return std::nullopt;
  }
  SystemProxy proxy;
  proxy.proxy = *host;
  if (const std::optional<int> port = Number(CFDictionaryGetValue(settings, kSCPropNetProxiesHTTPSPort));
      port && *port > 0) {
    proxy.proxy += ":" + std::to_string(*port);
  }
  const CFTypeRef exceptions = CFDictionaryGetValue(settings, kSCPropNetProxiesExceptionsList);
  if (exceptions != nullptr && CFGetTypeID(exceptions) == CFArrayGetTypeID()) {
    const CFIndex count = CFArrayGetCount(exceptions);
    for (CFIndex index = 0; index < count; ++index) {
      if (const std::optional<std::string> entry = Text(CFArrayGetValueAtIndex(exceptions, index)); entry) {
        if (!proxy.noProxy.empty()) {
          proxy.noProxy += ",";
        }
        // macOS writes "*.example.com"; libcurl matches suffixes given as ".example.com".
        proxy.noProxy += entry->starts_with("*.") ? entry->substr(1) : *entry;
      }
    }
  }
  return proxy;
}

bool Enabled(CFTypeRef settings, CFTypeRef key) { return Number(CFDictionaryGetValue(settings, key)).value_or(0) != 0; }

}  // namespace

SystemProxySettings ReadSystemProxySettings() {
  const CFOwned settings(SCDynamicStoreCopyProxies(nullptr));
  if (settings.Get() == nullptr) {
    return {};
  }
  return SystemProxySettings{
      .https = HttpsProxyOf(settings.Get()),
      .autoConfiguration = Enabled(settings.Get(), kSCPropNetProxiesProxyAutoConfigEnable),
      .autoDiscovery = Enabled(settings.Get(), kSCPropNetProxiesProxyAutoDiscoveryEnable),
  };
}

}  // namespace Vantrell

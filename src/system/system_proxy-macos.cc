#include <optional>
#include <string>

#include "system/core_foundation.h"
#include "system/system_proxy.h"

// The CoreFoundation and SystemConfiguration calls used here beyond system/core_foundation.h,
// declared by their documented C signatures.
extern "C" {
using CFNumberType = CFIndex;

CFTypeID CFNumberGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
const void* CFDictionaryGetValue(CFTypeRef dictionary, const void* key);
Boolean CFNumberGetValue(CFTypeRef number, CFNumberType type, void* value);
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

constexpr CFNumberType kCFNumberIntType = 9;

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
  const std::optional<std::string> host = CFStringText(CFDictionaryGetValue(settings, kSCPropNetProxiesHTTPSProxy));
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
      if (const std::optional<std::string> entry = CFStringText(CFArrayGetValueAtIndex(exceptions, index)); entry) {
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

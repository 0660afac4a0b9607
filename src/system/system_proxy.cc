#include "system/system_proxy.h"

#include <cstdlib>

namespace Vantrell {

std::optional<SystemProxy> SystemHttpsProxy() { return ReadSystemProxySettings().https; }

bool EnvironmentNamesHttpsProxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      return true;
    }
  }
  return false;
}

std::string UnfollowedProxyWarning(const SystemProxySettings& settings, bool environmentNamesHttpsProxy) {
  if (settings.https || environmentNamesHttpsProxy || (!settings.autoConfiguration && !settings.autoDiscovery)) {
    return {};
  }
  const std::string asked = settings.autoConfiguration && settings.autoDiscovery
                                ? "a proxy auto-configuration (PAC) file and proxy auto-discovery"
                            : settings.autoConfiguration ? "a proxy auto-configuration (PAC) file"
                                                         : "proxy auto-discovery";
  return "The system's proxy settings ask for " + asked +
         ", which Vantrell does not follow: the download goes direct. HTTPS_PROXY can name the proxy to use";
}

}  // namespace Vantrell

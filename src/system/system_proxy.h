#pragma once

// The machine's own proxy settings for https requests, consulted only when no proxy environment
// variable is set (libcurl handles those itself). macOS: the network settings that
// SystemConfiguration publishes; Linux has no such store, so there is never a system proxy.

#include <optional>
#include <string>

namespace Vantrell {

struct SystemProxy {
  // "host:port", as libcurl's CURLOPT_PROXY takes it.
  std::string proxy;
  // Comma-separated hosts that bypass the proxy, as CURLOPT_NOPROXY takes them; may be empty.
  std::string noProxy;
};

std::optional<SystemProxy> SystemHttpsProxy();

}  // namespace Vantrell

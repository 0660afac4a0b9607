#pragma once

// The machine's own proxy settings for https requests, consulted only when no proxy environment
// variable is set (libcurl handles those itself). macOS: the network settings that
// SystemConfiguration publishes; Linux has no such store, so there is never a system proxy.
//
// A proxy found through a PAC file or auto-discovery is not followed (that needs a JavaScript
// engine and the network's WPAD answers): when the settings ask for one and neither they nor the
// environment name an https proxy, the download goes direct and the caller says so once.

#include <optional>
#include <string>

namespace Vantrell {

struct SystemProxy {
  // "host:port", as libcurl's CURLOPT_PROXY takes it.
  std::string proxy;
  // Comma-separated hosts that bypass the proxy, as CURLOPT_NOPROXY takes them; may be empty.
  std::string noProxy;
};

struct SystemProxySettings {
  std::optional<SystemProxy> https;
  // kSCPropNetProxiesProxyAutoConfigEnable: a PAC file names the proxy.
  bool autoConfiguration = false;
  // kSCPropNetProxiesProxyAutoDiscoveryEnable: the network is asked for its proxy (WPAD).
  bool autoDiscovery = false;
};

SystemProxySettings ReadSystemProxySettings();

std::optional<SystemProxy> SystemHttpsProxy();

// True when one of https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY names a proxy.
bool EnvironmentNamesHttpsProxy();

// The Warning that the system's settings ask for a proxy that is not followed; empty when they do
// not, or when an https proxy is named in them or in the environment.
std::string UnfollowedProxyWarning(const SystemProxySettings& settings, bool environmentNamesHttpsProxy);

}  // namespace Vantrell

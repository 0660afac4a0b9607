// The Warning for system proxy settings that ask for a proxy the download does not follow.

#include "system/system_proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace Vantrell {
namespace {

TEST(UnfollowedProxyWarning, OnlyWhenAutomaticProxiesAreAskedForAndNoHttpsProxyIsNamed) {
  // The settings are brace-initialised in the order https, autoConfiguration, autoDiscovery, so
  // {std::nullopt, true, false} asks for a PAC file alone and names no https proxy.
  struct Case {
    SystemProxySettings settings;
    bool environment;
    // An empty string means that no warning is expected.
    std::string warning;
  };
  const SystemProxy proxy{"proxy.example.com:3128", ""};
  const std::string pac =
      "The system's proxy settings ask for a proxy auto-configuration (PAC) file, which Vantrell does not follow: the "
      "download goes direct. HTTPS_PROXY can name the proxy to use";
  const Case cases[] = {
      {{std::nullopt, false, false}, false, ""},
      {{std::nullopt, true, false}, false, pac},
      {{std::nullopt, false, true},
       false,
       "The system's proxy settings ask for proxy auto-discovery, which Vantrell does not follow: the download goes "
       "direct. HTTPS_PROXY can name the proxy to use"},
      {{std::nullopt, true, true},
       false,
       "The system's proxy settings ask for a proxy auto-configuration (PAC) file and proxy auto-discovery, which "
       "Vantrell does not follow: the download goes direct. HTTPS_PROXY can name the proxy to use"},
      // An https proxy in the settings or the environment is used instead.
      {{proxy, true, true}, false, ""},
      {{std::nullopt, true, true}, true, ""},
  };
  for (const Case& c : cases) {
    // The whole text is compared, so a change of wording must be made here too. On failure the
    // four flags print as digits: 1100 is the case with both automatic settings on and no https
    // proxy from either source.
    EXPECT_EQ(UnfollowedProxyWarning(c.settings, c.environment), c.warning)
        << c.settings.autoConfiguration << c.settings.autoDiscovery << c.environment << c.settings.https.has_value();
  }
}

TEST(EnvironmentNamesHttpsProxy, CountsTheVariablesThatApplyToHttps) {
  // Clears what the developer's or CI shell may have set, since an inherited ALL_PROXY would make
  // the EXPECT_FALSE below fail.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  setenv("http_proxy", "http://proxy.example.com:3128", 1);
  // A variable that is set but empty must count as naming no proxy, and http_proxy must not count
  // for https.
  setenv("HTTPS_PROXY", "", 1);
  EXPECT_FALSE(EnvironmentNamesHttpsProxy());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, "http://proxy.example.com:3128", 1);
    EXPECT_TRUE(EnvironmentNamesHttpsProxy()) << name;
    // Unset again so that the next name has to be recognised by itself.
    unsetenv(name);
  }
}

}  // namespace
}  // namespace Vantrell

#include "config/rustdesk_config.h"

#include "build_settings.h"

namespace Vantrell {

RustDeskConfig DefaultRustDeskConfig() {
  const std::string server = BuildSettings::kDefaultServer;
  return RustDeskConfig{
      .Host = server + ":21116",
      .Key = std::string(BuildSettings::kDefaultKey),
      .RelayServer = server + ":21117",
      .API = std::nullopt,
  };
}

}  // namespace Vantrell

#pragma once

// The server settings record: which rendezvous server, relay server and server key RustDesk uses,
// and the built-in one.
//
// Each member may be absent; absent and empty are told apart inside the program only (both are
// written as empty text). API is read from the settings file and kept, but never written or used.

#include <optional>
#include <string>

namespace Vantrell {

struct RustDeskConfig {
  std::optional<std::string> Host = std::nullopt;
  std::optional<std::string> Key = std::nullopt;
  std::optional<std::string> RelayServer = std::nullopt;
  std::optional<std::string> API = std::nullopt;

  bool operator==(const RustDeskConfig&) const = default;
};

// Host and RelayServer: the build's default server with ports 21116 and 21117; Key: the build's
// default key; API absent.
RustDeskConfig DefaultRustDeskConfig();

}  // namespace Vantrell

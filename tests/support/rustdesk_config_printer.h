#pragma once

// Shows a RustDeskConfig in test failures, absent members told apart from empty ones.

#include <optional>
#include <ostream>
#include <string>

#include "config/rustdesk_config.h"

namespace Vantrell {

inline void PrintTo(const RustDeskConfig& config, std::ostream* out) {
  const auto show = [out](const char* name, const std::optional<std::string>& value) {
    *out << name << "=" << (value ? "'" + *value + "'" : "(absent)") << " ";
  };
  show("Host", config.Host);
  show("Key", config.Key);
  show("RelayServer", config.RelayServer);
  show("API", config.API);
}

}  // namespace Vantrell

#pragma once

// The whole RustDesk2.toml a test expects, from the one template below. Host, key and relay are
// given in their TOML form as they stand on their lines, quotes included: "'10.0.0.5:21116'", "''",
// or a double-quoted string with escapes.

#include <string>
#include <string_view>

namespace Vantrell {

std::string ExpectedClientConfig(std::string_view host, std::string_view key, std::string_view relay);

}  // namespace Vantrell

#pragma once

// The names of the pinned RustDesk release as the tests use them, from the build's one version.

#include <string>
#include <string_view>

#include "build_settings.h"

namespace Vantrell::Testing {

inline const std::string kRustDeskVersion = BuildSettings::kRustDeskVersion;

// "rustdesk-VERSION-ARCHITECTURE.dmg".
inline std::string RustDeskImageName(std::string_view architecture = "aarch64") {
  return "rustdesk-" + kRustDeskVersion + "-" + std::string(architecture) + ".dmg";
}

// Where the releases lie on the release host.
inline const std::string kRustDeskReleaseFolder = "/rustdesk/rustdesk/releases/download/";

// The image's path below the release host.
inline std::string RustDeskReleasePath(std::string_view architecture = "aarch64") {
  return kRustDeskReleaseFolder + kRustDeskVersion + "/" + RustDeskImageName(architecture);
}

}  // namespace Vantrell::Testing

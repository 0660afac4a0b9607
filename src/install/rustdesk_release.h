#pragma once

// The RustDesk releases this build installs: one pinned version, one disk image per architecture,
// each with the SHA-256 digest it must have. The download address, the image's name in /tmp and
// the digest check all come from the row of the Mac's architecture.

#include <array>
#include <string_view>

#include "build_settings.h"

namespace Vantrell {

inline constexpr std::string_view kRustDeskVersion = BuildSettings::kRustDeskVersion;

struct RustDeskRelease {
  std::string_view version;
  std::string_view architecture;
  std::string_view sha256;
};

inline constexpr std::array<RustDeskRelease, 2> kRustDeskReleases = {{
    {kRustDeskVersion, "aarch64", BuildSettings::kRustDeskSha256},
    {kRustDeskVersion, "x86_64", BuildSettings::kRustDeskSha256X86_64},
}};

}  // namespace Vantrell

#pragma once

// The device (volume) that a path lies on, read without following a link at the path itself. A
// folder is a mount point when its device differs from its parent folder's; a link or a plain
// folder lies on its parent's device.

#include <cstdint>
#include <optional>
#include <string>

namespace Vantrell {

// None when nothing is at the path. Throws std::system_error for any other failure.
std::optional<std::uint64_t> DeviceAt(const std::string& path);

// Whether a volume is mounted at the folder: it lies on another device than its parent folder.
// Throws std::system_error as DeviceAt does.
bool IsMountPoint(const std::string& path);

}  // namespace Vantrell

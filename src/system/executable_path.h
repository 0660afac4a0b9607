#pragma once

// The path of the running executable, symbolic links resolved, whatever the working directory or
// the name it was started under. Throws std::system_error when the system cannot tell.

#include <filesystem>

namespace Vantrell {

std::filesystem::path ExecutablePath();

}  // namespace Vantrell

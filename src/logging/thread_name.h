#pragma once

// Names the calling thread, for debuggers and process listings. Platforms cap the length (Linux at
// 15 bytes, macOS at 63); the longest prefix of the name that the platform takes is used.

#include <string_view>

namespace Vantrell {

void NameCurrentThread(std::string_view name);

}  // namespace Vantrell

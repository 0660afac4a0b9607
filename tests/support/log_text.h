#pragma once

// Log output made comparable as whole texts.

#include <string>

namespace Vantrell::Testing {

// Replaces the "[yyyy-MM-dd HH:mm:ss] " that starts a line by "[T] ".
std::string MaskTimestamps(const std::string& text);

}  // namespace Vantrell::Testing

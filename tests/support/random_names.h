#pragma once

// The random parts of the names that the installer makes with mkdtemp ("vantrell-" and six letters
// or digits: its private folder in /tmp, its staging folders in /Applications) masked as "XXXXXX",
// so that whole texts holding them compare as literal expected texts.

#include <regex>
#include <string>

namespace Vantrell::Testing {

inline std::string MaskRandomNames(const std::string& text) {
  static const std::regex random("vantrell-[A-Za-z0-9]{6}(?![A-Za-z0-9])");
  return std::regex_replace(text, random, "vantrell-XXXXXX");
}

}  // namespace Vantrell::Testing

#include "support/log_text.h"

namespace Vantrell::Testing {

std::string MaskTimestamps(const std::string& text) {
  const std::string pattern = "[dddd-dd-dd dd:dd:dd] ";
  std::string masked;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    bool stamped = line.size() >= pattern.size();
    for (std::size_t i = 0; stamped && i < pattern.size(); ++i) {
      const char c = line[i];
      stamped = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == pattern[i];
    }
    masked += stamped ? "[T] " + line.substr(pattern.size()) : line;
    start = end;
  }
  return masked;
}

}  // namespace Vantrell::Testing

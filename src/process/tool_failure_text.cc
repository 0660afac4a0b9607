#include "process/tool_failure_text.h"

#include <filesystem>
#include <string_view>

#include "base/text.h"

namespace Vantrell {
namespace {

std::string LastErrorLine(const ProcessResult& result) {
  // Trimmed, the text ends in the last line that is not blank.
  const std::string_view text =
      TrimWhiteSpace(!result.StandardErrorTail.empty() ? std::string_view(result.StandardErrorTail)
                     : result.StandardError            ? std::string_view(*result.StandardError)
                                                       : std::string_view());
  const std::size_t lineBreak = text.find_last_of("\r\n");
  return std::string(TrimWhiteSpace(lineBreak == std::string_view::npos ? text : text.substr(lineBreak + 1)));
}

}  // namespace

std::string ToolFailureText(const std::string& program, const ProcessResult& result) {
  std::string text = std::filesystem::path(program).filename().string() + " returned exit code " +
                     (result.ExitCode ? std::to_string(*result.ExitCode) : "");
  if (const std::string line = LastErrorLine(result); result.ExitCode && !line.empty()) {
    text += ": " + line;
  }
  return text;
}

}  // namespace Vantrell

#include "process/tool_failure_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Vantrell {
namespace {

TEST(ToolFailureText, NamesTheToolItsExitCodeAndItsLastErrorLine) {
  struct Case {
    std::string name;
    ProcessResult result;
    std::string text;
  };
  const Case cases[] = {
      {"last line, trimmed",
       {"", "cp: first\ncp: payload: No space left on device \r\n\n", 1},
       "cp returned exit code 1: cp: payload: No space left on device"},
      {"one line without a break", {"", "\t busy ", 16}, "cp returned exit code 16: busy"},
      {"nothing on standard error", {"out", "", 1}, "cp returned exit code 1"},
      {"only blank lines", {"", " \n\r\n\t\n", 2}, "cp returned exit code 2"},
      {"the tail of a long output",
       {"", std::string(10, 'x') + "\nearly end", 1, "...\nlast words\n"},
       "cp returned exit code 1: last words"},
      {"ended by a signal", {"", "", 143}, "cp returned exit code 143"},
      {"time-out", {std::nullopt, std::nullopt, std::nullopt}, "cp returned exit code "},
      {"time-out with a tail", {std::nullopt, std::nullopt, std::nullopt, "late words\n"}, "cp returned exit code "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolFailureText("/bin/cp", c.result), c.text) << c.name;
  }
}

}  // namespace
}  // namespace Vantrell

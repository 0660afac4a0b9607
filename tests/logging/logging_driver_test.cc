// The logging facility from outside: log_driver writes through a real facility to its real
// standard output, which is a pipe, a terminal, closed, or a pipe nobody will ever read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace {

using Vantrell::Testing::ChildOptions;
using Vantrell::Testing::ChildResult;
using Vantrell::Testing::RunChild;

// The test's own environment, less the variables that choose colours and the console encoding.
ChildOptions Options(const std::vector<std::pair<std::string, std::string>>& set = {}) {
  ChildOptions options;
  for (const char* name : {"CLICOLOR_FORCE", "NO_COLOR", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    options.environment.emplace_back(name, std::nullopt);
  }
  for (const auto& [name, value] : set) {
    options.environment.emplace_back(name, value);
  }
  return options;
}

ChildResult RunDriver(const std::vector<std::string>& args, const ChildOptions& options = Options()) {
  return RunChild(VANTRELL_LOG_DRIVER, args, options);
}

const std::string kPlainExamples =
    "[2025-03-14 09:26:53] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk not installed, downloading and installing version 1.2.7\n"
    "[2025-03-14 09:27:40] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process 'rm -rf, /Applications/RustDesk.app' exited with code 0.\n"
    "      STDOUT=''\n"
    "      STDERR=''\n";

const std::string kColouredExamples =
    "[2025-03-14 09:26:53] \x1b[40m\x1b[32minfo\x1b[39m\x1b[22m\x1b[49m: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk not installed, downloading and installing version 1.2.7\n"
    "[2025-03-14 09:27:40] \x1b[40m\x1b[37mdbug\x1b[39m\x1b[22m\x1b[49m: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process 'rm -rf, /Applications/RustDesk.app' exited with code 0.\n"
    "      STDOUT=''\n"
    "      STDERR=''\n";

TEST(LogDriver, WritesTheEntriesOfAVerboseRunByteForByteWithoutColoursOnAPipe) {
  const ChildResult result = RunDriver({"examples"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "done\n");
  EXPECT_EQ(result.standardOutput, kPlainExamples);
}

TEST(LogDriver, ColoursFollowTheConsolesColourDecision) {
  struct Case {
    std::string name;
    ChildOptions options;
    const std::string& expected;
  };
  ChildOptions terminal = Options();
  terminal.terminalColumns = 80;
  ChildOptions terminalWithoutColour = Options({{"NO_COLOR", ""}});
  terminalWithoutColour.terminalColumns = 80;
  const Case cases[] = {
      {"pipe with CLICOLOR_FORCE=1", Options({{"CLICOLOR_FORCE", "1"}}), kColouredExamples},
      {"pipe with CLICOLOR_FORCE=TRUE", Options({{"CLICOLOR_FORCE", "TRUE"}}), kColouredExamples},
      {"pipe with CLICOLOR_FORCE=0", Options({{"CLICOLOR_FORCE", "0"}}), kPlainExamples},
      {"terminal", terminal, kColouredExamples},
      {"terminal with NO_COLOR empty", terminalWithoutColour, kPlainExamples},
  };
  for (const Case& c : cases) {
    const ChildResult result = RunDriver({"examples"}, c.options);
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(result.standardOutput, c.expected) << c.name;
  }
}

TEST(LogDriver, TheLastEntriesReachTheOutputWhenTheProgramEndsRightAfterThem) {
  constexpr int kCount = 6000;
  const ChildResult result = RunDriver({"burst", std::to_string(kCount)});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "done\n");
  std::string expected = "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      entry 0\n";
  for (int n = 1; n < kCount; ++n) {
    expected += "[2025-03-14 09:27:40] info: Vantrell.App[0]\n      entry " + std::to_string(n) + "\n";
  }
  expected +=
      "[2025-03-14 09:27:40] fail: Program[0]\n"
      "      An error occurred\n"
      "      Vantrell.VantrellException: rm returned exit code 1\n";
  EXPECT_EQ(result.standardOutput, expected);
}

TEST(LogDriver, EntriesAfterShutDownAreWrittenByTheirCallers) {
  const ChildResult result = RunDriver({"after-shutdown"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput,
            "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      before\n"
            "[2025-03-14 09:27:40] info: Vantrell.App[0]\n      after\n");
}

TEST(LogDriver, AClosedOrBrokenStandardOutputIsNoErrorForTheProgram) {
  ChildOptions closed = Options();
  closed.closedStandardOutput = true;
  ChildOptions broken = Options();
  broken.brokenStandardOutput = true;
  for (const auto& [name, options] : {std::pair{"closed", closed}, std::pair{"broken", broken}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"burst", "5000"}, std::vector<std::string>{"after-shutdown"}}) {
      const ChildResult result = RunDriver(args, options);
      EXPECT_EQ(result.exitStatus, 0) << args[0] << ", " << name << ", signal " << result.signal;
      EXPECT_EQ(result.standardError, "done\n") << args[0] << ", " << name;
    }
  }
}

TEST(LogDriver, EntriesAreWrittenInTheConsoleEncoding) {
  EXPECT_EQ(RunDriver({"encoding"}).standardOutput,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      Config file /Users/zo\xC3\xAB/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n");
  EXPECT_EQ(RunDriver({"encoding"}, Options({{"LC_ALL", "fr_FR.ISO-8859-1"}})).standardOutput,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      Config file /Users/zo\xEB/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n");
}

}  // namespace

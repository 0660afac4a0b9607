#include "launcher/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int MainWith(std::vector<std::string> arguments, Vantrell::RunHandler handler) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  return Program::Main(static_cast<int>(arguments.size()), argv.data(), std::move(handler));
}

TEST(Program, RunResultBecomesTheExitStatus) {
  EXPECT_EXIT(std::exit(MainWith({"/usr/bin/vantrell"}, [](bool, bool, bool) { return -1; })),
              testing::ExitedWithCode(255), "");
  EXPECT_EXIT(std::exit(MainWith({"/usr/bin/vantrell", "-v"},
                                 [](bool verbose, bool forceInstall, bool installService) {
                                   return verbose && forceInstall && !installService ? 0 : 3;
                                 })),
              testing::ExitedWithCode(0), "");
}

TEST(Program, WithoutHandlerErrorFreeArgumentsEndWithZero) {
  EXPECT_EQ(MainWith({"vantrell", "--force-install", "false"}, nullptr), 0);
  EXPECT_EQ(MainWith({}, nullptr), 0);
}

TEST(Program, EscapedFailureOfTheRunGivesOne) {
  testing::internal::CaptureStderr();
  const int status = MainWith({"vantrell"}, [](bool, bool, bool) -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled exception: Vantrell.Exception: boom\n");
}

}  // namespace

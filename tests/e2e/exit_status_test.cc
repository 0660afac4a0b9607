// The exit status of whole runs in the simulated Mac (scripts/simulated-mac), as a fleet's device
// manager sees it: 0 when RustDesk is in place or was left alone on purpose and the configuration
// is written, 2 when the installation step failed but the configuration is written, 255 when the
// configuration could not be written, whatever the installation did. The simulated Mac's own
// failures end with 125, so that none of them reads as one of the tool's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

#if VANTRELL_SIMULATED_MAC

const std::string kReleasePath = Testing::RustDeskReleasePath();
const char* const kConfigFile = "Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
const char* const kInstallationFailed = "      Failed to download and install RustDesk\n";
const char* const kRunFailed = "      An error occurred\n";

class ExitStatus : public ::testing::Test {
 protected:
  // Runs scripts/simulated-mac with these options before "--" and the command after it.
  Testing::ChildResult Simulate(const std::vector<std::string>& options, const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"--state", state_.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.emplace_back("--");
    arguments.insert(arguments.end(), command.begin(), command.end());
    return Testing::RunChild(VANTRELL_SOURCE_DIR "/scripts/simulated-mac", arguments);
  }

  // Runs the tool on a simulated Mac; routes as a case asks, and a link planted in place of the
  // user's Library, which the writing of the configuration refuses, unless `preferences`.
  Testing::ChildResult RunTool(const std::string& routes, bool preferences,
                               const std::vector<std::string>& toolArguments) {
    std::vector<std::string> options = {
        "--tool",    VANTRELL_SIMULATED_BINARY_PATH, "--image", VANTRELL_TEST_IMAGE_PATH,
        "--preload", VANTRELL_DARWIN_UNAME_PATH,     "--user",  "admin"};
    if (!routes.empty()) {
      Testing::WriteFile((work_ / "routes.json").string(), routes);
      options.insert(options.end(), {"--routes", (work_ / "routes.json").string()});
    }
    if (!preferences) {
      fs::create_directories(state_ / "Users/admin");
      fs::create_directory_symlink("/tmp", state_ / "Users/admin/Library");
    }
    std::vector<std::string> command = {"/opt/vantrell/vantrell"};
    command.insert(command.end(), toolArguments.begin(), toolArguments.end());
    return Simulate(options, command);
  }

  // A working copy in /Applications: its probe answers the pinned version.
  void PlaceInstalledCopy() {
    Testing::WriteFile((state_ / "Applications/RustDesk.app/Contents/MacOS/RustDesk").string(),
                       "#!/bin/sh\necho " + Testing::kRustDeskVersion + "\n", 0755);
    Testing::WriteFile((state_ / "Applications/RustDesk.app/installed-before").string(), "");
  }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

// Every outcome of the installation step against both outcomes of the configuration step.
TEST_F(ExitStatus, FollowsTheInstallationStepUnlessTheConfigurationFails) {
  const std::string notFound = std::string("{\"") + kReleasePath + "\": {\"status\": 404}}";
  struct Case {
    const char* name;
    bool installedCopy;
    std::string routes;
    std::vector<std::string> arguments;
    bool preferences;
    int status;
    bool installationFailed;
  };
  const Case cases[] = {
      {"fresh Mac, installed", false, "", {}, true, 0, false},
      {"working copy kept", true, "", {"--force-install", "false"}, true, 0, false},
      {"working copy replaced", true, "", {}, true, 0, false},
      {"fresh Mac, download fails", false, notFound, {}, true, 2, true},
      {"working copy, its replacement fails to download", true, notFound, {}, true, 2, true},
      {"fresh Mac, installed, configuration fails", false, "", {}, false, 255, false},
      {"working copy kept, configuration fails", true, "", {"--force-install", "false"}, false, 255, false},
      {"fresh Mac, download fails, configuration fails", false, notFound, {}, false, 255, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    if (c.installedCopy) {
      PlaceInstalledCopy();
    }

    const Testing::ChildResult run = RunTool(c.routes, c.preferences, c.arguments);

    EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.standardOutput << run.standardError;
    EXPECT_EQ(run.standardError, "") << c.name;
    EXPECT_EQ(run.standardOutput.find(kInstallationFailed) != std::string::npos, c.installationFailed)
        << c.name << "\n"
        << run.standardOutput;
    EXPECT_EQ(run.standardOutput.find(kRunFailed) != std::string::npos, c.status == 255) << c.name << "\n"
                                                                                         << run.standardOutput;
    EXPECT_EQ(fs::exists(state_ / kConfigFile), c.status != 255) << c.name;
    // A failed installation leaves a working copy where it was.
    if (c.installedCopy && c.installationFailed) {
      EXPECT_TRUE(fs::exists(state_ / "Applications/RustDesk.app/installed-before")) << c.name;
    }
  }
}

// A server's reason phrase reaches the administrator's terminal in the Error entry: its escape
// sequences arrive there as U+FFFD, never as the escape character itself.
TEST_F(ExitStatus, AFailedDownloadGives2AndNoEscapeSequenceOfTheServerReachesTheConsole) {
  const Testing::ChildResult run =
      RunTool(std::string("{\"") + kReleasePath +
                  "\": {\"status\": 502, \"reason\": \"Bad \\u001b[2J\\u001b]0;x\\u0007 Gateway\"}}",
              true, {});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_THAT(run.standardOutput,
              HasSubstr("      Vantrell.HttpRequestException: Response status code does not indicate success: 502 (Bad "
                        "\xEF\xBF\xBD[2J\xEF\xBF\xBD]0;x\xEF\xBF\xBD Gateway).\n"));
  EXPECT_EQ(run.standardOutput.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.standardOutput.find('\x07'), std::string::npos);
}

TEST_F(ExitStatus, TheToolsOwnArgumentErrorIsNotTakenForTheSimulatedMacs) {
  const Testing::ChildResult run = RunTool("", true, {"--no-such-option"});
  EXPECT_EQ(run.exitStatus, 1) << run.standardError;
  EXPECT_THAT(run.standardError, HasSubstr("--no-such-option"));
}

// Bad options, a missing file for the sandbox, a folder that cannot be entered: 125, and the
// command never runs.
TEST_F(ExitStatus, TheSimulatedMacsOwnFailuresEndWith125) {
  const std::vector<std::string> command = {"/bin/sh", "-c", "exit 2"};
  const std::vector<std::vector<std::string>> failures = {
      {"--no-such-option"},
      {"--image", (work_ / "missing.dmg").string()},
      {"--tool", (work_ / "missing-folder" / "vantrell").string()},
  };
  for (const std::vector<std::string>& options : failures) {
    const Testing::ChildResult run = Simulate(options, command);
    EXPECT_EQ(run.exitStatus, 125) << options[0] << "\n" << run.standardError;
    EXPECT_THAT(run.standardError, HasSubstr("simulated-mac")) << options[0];
  }
  EXPECT_EQ(Simulate({}, command).exitStatus, 2);
}

#else

TEST(ExitStatus, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

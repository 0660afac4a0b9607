// The settings file beside the tool in the simulated Mac (scripts/simulated-mac), run as root: the
// run opens it once, whatever it holds and whether it is trusted or not, and what is wrong with it
// is said where it belongs: a release that is not valid before the installation it concerns, a
// file that is not valid or not trusted after it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/expected_client_config.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

#if VANTRELL_SIMULATED_MAC

using Testing::kConfigUpdatedForAdmin;
using Testing::kDefaultConfigFile;
using Testing::kNotInstalled;

const std::string kOtherDigest(64, 'a');

struct Case {
  const char* name;
  // Absent: no settings file.
  std::optional<std::string> settings;
  mode_t mode;
  std::string output;
  int status;
  // Absent: no client configuration file written.
  std::optional<std::string> configFile;
};

TEST(SettingsFileInTheSimulatedMac, IsOpenedOnceAndEachProblemIsSaidWhereItBelongs) {
  const Case cases[] = {
      {"no file", std::nullopt, 0644, kNotInstalled + kConfigUpdatedForAdmin, 0, kDefaultConfigFile},
      {"server settings and a release",
       R"({"host": "10.0.0.5:21116", "release": {"version": "1.2.7", )"
       R"("sha256-aarch64": ")" +
           kOtherDigest + R"(", "sha256-x86_64": ")" + kOtherDigest + "\"}}",
       0644,
       kNotInstalled +
           "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
           "      Failed to download and install RustDesk\n"
           "      Vantrell.VantrellException: The SHA-256 digest of the download from "
           "https://github.com/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-aarch64.dmg "
           "is " VANTRELL_TEST_IMAGE_SHA256 ", but " +
           kOtherDigest + " was expected\n" + kConfigUpdatedForAdmin,
       2, ExpectedClientConfig("'10.0.0.5:21116'", "''", "''")},
      {"a release that is not valid", "{\"host\": \"10.0.0.5:21116\",\n \"release\": {\"version\": \"1.2.7\"}}\n", 0644,
       "[T] warn: Vantrell.RustDeskConfigManager[0]\n"
       "      The \"release\" member of /opt/vantrell/config.json is not valid, so the built-in release is "
       "installed: line 2, column 13: \"release\" lacks \"sha256-aarch64\" and \"sha256-x86_64\": it needs "
       "\"version\", \"sha256-aarch64\" and \"sha256-x86_64\", all three\n" +
           kNotInstalled + kConfigUpdatedForAdmin,
       0, ExpectedClientConfig("'10.0.0.5:21116'", "''", "''")},
      {"a file that is not valid", R"({"release": {"version": "1.2.7"}, "host": 21116})", 0644,
       kNotInstalled +
           "[T] fail: Vantrell.RustDeskConfigManager[0]\n"
           "      Error reading optional config file\n"
           "      Vantrell.JsonException: Invalid settings file at line 1, column 43: the value of \"host\" must be a "
           "string or null, not a number\n" +
           kConfigUpdatedForAdmin,
       0, kDefaultConfigFile},
      {"a file that is not trusted", R"({"host": "attacker.example.net:21116"})", 0666,
       kNotInstalled +
           "[T] fail: Program[0]\n"
           "      An error occurred\n"
           "      Vantrell.IOException: The settings file /opt/vantrell/config.json is not trusted: it is writable by "
           "group or others (mode 0666)\n",
       255, std::nullopt},
  };
  for (const Case& c : cases) {
    const Testing::TemporaryDirectory work;
    const fs::path state = fs::path(work.Path()) / "mac";
    std::vector<std::string> options = {"--user",    "admin",
                                        "--preload", VANTRELL_SETTINGS_OPENS_PATH,
                                        "--env",     "SIMULATED_MAC_OPENS=/var/log/simulated-mac/settings-opens"};
    if (c.settings) {
      const std::string file = work.WriteFile("config.json", *c.settings);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      options.insert(options.end(), {"--config", file});
    }

    const Testing::RunResult run = Testing::RunInSimulatedMac(state.string(), options, {});

    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.errors;
    EXPECT_EQ(Testing::ReadFile((state / "log/settings-opens").string()), "config.json\n") << c.name;
    const fs::path configFile = state / "Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
    EXPECT_EQ(fs::exists(configFile), c.configFile.has_value()) << c.name;
    if (c.configFile) {
      EXPECT_EQ(Testing::ReadFile(configFile.string()), *c.configFile) << c.name;
    }
  }
}

#else

TEST(SettingsFileInTheSimulatedMac, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

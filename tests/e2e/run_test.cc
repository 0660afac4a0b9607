// The whole job of the tool, black-box, in the simulated Mac (scripts/simulated-mac): the tool built
// from the same sources with the test image's digest (and, for the digest check, the default build)
// runs unmodified in a sandbox with its own /Applications, /Volumes, /Users and /tmp, a fake hdiutil
// and a local HTTPS server standing in for the release host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/expected_client_config.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

#if VANTRELL_SIMULATED_MAC

const char* const kBundleExecutable = "RustDesk.app/Contents/MacOS/RustDesk";
const std::string kReleasePath = Testing::RustDeskReleasePath();

// The client configuration file for the built-in defaults.
const std::string kDefaultConfigFile = ExpectedClientConfig(
    "'rustdesk.example.com:21116'", "'Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4='", "'rustdesk.example.com:21117'");

const char* const kNotInstalled =
    "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
    "      RustDesk not installed, downloading and installing version 1.2.7\n";
// A run as root writes root's copy first, then the user's.
const char* const kRootConfigUpdated =
    "[T] info: Vantrell.RustDeskConfigManager[0]\n"
    "      Config file /var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n";
const std::string kConfigUpdatedForAdmin = std::string(kRootConfigUpdated) +
                                           "[T] info: Vantrell.RustDeskConfigManager[0]\n"
                                           "      Config file /Users/admin/Library/Preferences/com.carriez.RustDesk/"
                                           "RustDesk2.toml updated!\n";

// The Debug entries of a download and installation that goes through, in order: the download into
// the run's private folder, the attach inside it and the copy into the private staging folder; after
// the swap, the removal of the old copy (only when a copy was installed); the detach.
const char* const kInstallUpToTheCopy =
    "[T] dbug: Vantrell.RustDeskInstallationManager[0]\n"
    "      Downloading https://github.com/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-aarch64.dmg"
    " to /tmp/vantrell-XXXXXX/rustdesk-1.2.7-aarch64.dmg\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Starting process (Timeout=10s) '/usr/bin/hdiutil attach, /tmp/vantrell-XXXXXX/rustdesk-1.2.7-aarch64.dmg, "
    "-mountpoint, /tmp/vantrell-XXXXXX/RustDesk, -nobrowse, -noautoopen, -readonly, -verbose'\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process '/usr/bin/hdiutil attach, /tmp/vantrell-XXXXXX/rustdesk-1.2.7-aarch64.dmg, -mountpoint, "
    "/tmp/vantrell-XXXXXX/RustDesk, -nobrowse, -noautoopen, -readonly, -verbose' exited with code 0.\n"
    "      STDOUT='/dev/disk9s1\tApple_HFS\t/tmp/vantrell-XXXXXX/RustDesk\n"
    "      '\n"
    "      STDERR=''\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Starting process (Timeout=60s) '/bin/cp -R, /tmp/vantrell-XXXXXX/RustDesk/RustDesk.app/., "
    "/Applications/.RustDesk.vantrell-XXXXXX'\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process '/bin/cp -R, /tmp/vantrell-XXXXXX/RustDesk/RustDesk.app/., /Applications/.RustDesk.vantrell-XXXXXX' "
    "exited with code 0.\n"
    "      STDOUT=''\n"
    "      STDERR=''\n";
const char* const kRemoveOldCopy =
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Starting process (Timeout=60s) '/bin/rm -rf, /Applications/.RustDesk.vantrell-XXXXXX-complete'\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process '/bin/rm -rf, /Applications/.RustDesk.vantrell-XXXXXX-complete' exited with code 0.\n"
    "      STDOUT=''\n"
    "      STDERR=''\n";
const char* const kDetach =
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Starting process (Timeout=60s) '/usr/bin/hdiutil detach, /tmp/vantrell-XXXXXX/RustDesk'\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process '/usr/bin/hdiutil detach, /tmp/vantrell-XXXXXX/RustDesk' exited with code 0.\n"
    "      STDOUT='\"disk9\" ejected.\n"
    "      '\n"
    "      STDERR=''\n";
const std::string kInstallDebugEntries = std::string(kInstallUpToTheCopy) + kDetach;
const std::string kReinstallDebugEntries = std::string(kInstallUpToTheCopy) + kRemoveOldCopy + kDetach;

const char* const kHdiutilCalls =
    "attach /tmp/vantrell-XXXXXX/rustdesk-1.2.7-aarch64.dmg -mountpoint /tmp/vantrell-XXXXXX/RustDesk -nobrowse "
    "-noautoopen -readonly -verbose\n"
    "detach /tmp/vantrell-XXXXXX/RustDesk\n";

// What /Applications holds after a run that took the lock, with or without RustDesk.
const std::vector<std::string> kLockOnly = {".vantrell.lock"};
const std::vector<std::string> kLockAndBundle = {".vantrell.lock", "RustDesk.app"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& content, fs::perms permissions = fs::perms::none) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (permissions != fs::perms::none) {
    fs::permissions(path, permissions);
  }
}

using Testing::RunResult;

// One simulated Mac: a state folder of its own, in a temporary folder removed after the test.
class SimulatedMac : public ::testing::Test {
 protected:
  // Runs the tool with these arguments in the simulated Mac.
  RunResult RunTool(const std::vector<std::string>& toolArguments) {
    std::vector<std::string> argv = {std::string(VANTRELL_SOURCE_DIR) + "/scripts/simulated-mac",
                                     "--state",
                                     state_.string(),
                                     "--tool",
                                     tool_,
                                     "--user",
                                     "admin"};
    if (!image_.empty()) {
      argv.insert(argv.end(), {"--image", image_});
    }
    if (!routes_.empty()) {
      WriteFile(work_ / "routes.json", routes_);
      argv.insert(argv.end(), {"--routes", (work_ / "routes.json").string()});
    }
    if (!config_.empty()) {
      WriteFile(work_ / "config.json", config_);
      argv.insert(argv.end(), {"--config", (work_ / "config.json").string()});
    }
    for (const auto& [path, script] : standIns_) {
      const fs::path file = work_ / "stand-ins" / fs::path(path).filename();
      WriteFile(file, script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
      argv.insert(argv.end(), {"--stand-in", path + "=" + file.string()});
    }
    if (onMac_) {
      argv.insert(argv.end(), {"--preload", VANTRELL_DARWIN_UNAME_PATH});
    }
    if (!libcurl_) {
      argv.emplace_back("--no-libcurl");
    }
    argv.emplace_back("--");
    argv.emplace_back("/opt/vantrell/vantrell");
    argv.insert(argv.end(), toolArguments.begin(), toolArguments.end());
    return Spawn(argv);
  }

  RunResult Spawn(const std::vector<std::string>& argv) { return Testing::Spawn(argv); }

  // Puts the test image's bundle into /Applications, as an earlier installation would have.
  void InstallBundle() {
    fs::create_directories(state_ / "Applications");
    const std::string command = "tar -xf '" + image_ + "' -C '" + (state_ / "Applications").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::string ConfigFile(const std::string& user = "admin") const {
    return ReadFile(Mac("/Users/" + user + "/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"));
  }
  std::string Requests() const { return ReadFile(state_ / "log" / "requests.log"); }
  std::string HdiutilCalls() const { return Testing::MaskRandomNames(ReadFile(state_ / "log" / "hdiutil.log")); }
  std::vector<std::string> TmpEntries() const { return Testing::FolderEntries(Mac("/tmp")); }
  std::vector<std::string> ApplicationsEntries() const { return Testing::FolderEntries(Mac("/Applications")); }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
  std::string tool_ = VANTRELL_SIMULATED_BINARY_PATH;
  std::string image_ = VANTRELL_TEST_IMAGE_PATH;
  std::string routes_;
  std::string config_;
  // Stand-ins of the test's own for tools at their absolute paths.
  std::map<std::string, std::string> standIns_;
  bool onMac_ = true;
  bool libcurl_ = true;
};

TEST_F(SimulatedMac, FreshInstallWithVerboseRunsEveryStepInOrder) {
  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.output, kNotInstalled + kInstallDebugEntries + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(HdiutilCalls(), kHdiutilCalls);
  EXPECT_EQ(ReadFile(Mac("/Applications/") / kBundleExecutable),
            "#!/bin/sh\n"
            "# The simulated RustDesk 1.2.7: it answers the version probe and does nothing else.\n"
            "if [ \"${1-}\" = \"--version\" ]; then\n"
            "  echo 1.2.7\n"
            "fi\n");
  EXPECT_TRUE(fs::is_empty(Mac("/Volumes")));
  EXPECT_EQ(TmpEntries(), std::vector<std::string>{});
  EXPECT_EQ(ApplicationsEntries(), kLockAndBundle);
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

TEST_F(SimulatedMac, FreshInstallWithoutVerboseShowsTheTwoInformationEntries) {
  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(HdiutilCalls(), kHdiutilCalls);
  EXPECT_TRUE(fs::exists(Mac("/Applications/") / kBundleExecutable));
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

// The tool runs as root here, so the probe reads the installed version from Info.plist.
const char* const kProbeEntries =
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Starting process (Timeout=10s) '/usr/libexec/PlistBuddy -c, Print :CFBundleShortVersionString, "
    "/Applications/RustDesk.app/Contents/Info.plist'\n"
    "[T] dbug: Vantrell.ProcessAsyncHelper[0]\n"
    "      Process '/usr/libexec/PlistBuddy -c, Print :CFBundleShortVersionString, "
    "/Applications/RustDesk.app/Contents/Info.plist' exited with code 0.\n"
    "      STDOUT='1.2.7\n"
    "      '\n"
    "      STDERR=''\n";

TEST_F(SimulatedMac, InstalledCopyIsKeptWithForceInstallFalse) {
  InstallBundle();

  const RunResult run = RunTool({"--verbose", "--force-install", "false"});

  EXPECT_EQ(run.output, std::string(kProbeEntries) +
                            "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
                            "      RustDesk is already installed - Skipping download and install\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

TEST_F(SimulatedMac, SecondRunReinstallsByDefault) {
  ASSERT_EQ(RunTool({}).status, 0);

  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.output, std::string(kProbeEntries) +
                            "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
                            "      RustDesk is already installed - '--force-install' parameter is true, installing\n" +
                            kReinstallDebugEntries + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(HdiutilCalls(), kHdiutilCalls);
  EXPECT_NE(Requests(), "");
}

TEST_F(SimulatedMac, FailedDownloadIsReportedAndTheConfigurationStillWritten) {
  routes_ = std::string("{\"") + kReleasePath + "\": {\"status\": 404}}";

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, std::string(kNotInstalled) +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.HttpRequestException: Response status code does not indicate success: "
                            "404 (Not Found).\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ApplicationsEntries(), kLockOnly);
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

// libcurl missing, broken or too old fails the download alone; the loader's own words end the entry.
TEST_F(SimulatedMac, UnusableLibcurlFailsTheDownloadAndTheConfigurationIsStillWritten) {
  libcurl_ = false;

  const RunResult run = RunTool({});

  const std::string before = std::string(kNotInstalled) +
                             "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                             "      Failed to download and install RustDesk\n"
                             "      Vantrell.HttpRequestException: Could not load libcurl.so.4: ";
  const std::string after = "\n" + kConfigUpdatedForAdmin;
  ASSERT_GT(run.output.size(), before.size() + after.size()) << run.output;
  EXPECT_EQ(run.output.substr(0, before.size()), before) << run.output;
  EXPECT_EQ(run.output.substr(run.output.size() - after.size()), after) << run.output;
  EXPECT_EQ(run.output.substr(before.size(), run.output.size() - before.size() - after.size()).find('\n'),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ApplicationsEntries(), kLockOnly);
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

TEST_F(SimulatedMac, FailedCopyIsReportedKeepsTheInstalledBundleAndDetachesTheImage) {
  InstallBundle();
  WriteFile(Mac("/Applications/RustDesk.app/installed-before"), "");
  standIns_["/bin/cp"] = "#!/bin/sh\necho 'cp: /Applications/RustDesk.app: Operation not permitted' >&2\nexit 1\n";

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, std::string("[T] info: Vantrell.RustDeskInstallationManager[0]\n"
                                    "      RustDesk is already installed - '--force-install' parameter is true, "
                                    "installing\n"
                                    "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                                    "      Failed to download and install RustDesk\n"
                                    "      Vantrell.VantrellException: cp returned exit code 1\n") +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(HdiutilCalls(), kHdiutilCalls);
  EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/installed-before")));
  EXPECT_TRUE(fs::exists(Mac("/Applications/") / kBundleExecutable));
  EXPECT_EQ(ApplicationsEntries(), kLockAndBundle);
  EXPECT_TRUE(fs::is_empty(Mac("/Volumes")));
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

// A root run never starts the installed copy, not even to ask it for its version: one that could
// not start at all is still found installed by its Info.plist.
TEST_F(SimulatedMac, ARootRunReadsTheVersionInsteadOfStartingTheInstalledCopy) {
  InstallBundle();
  fs::permissions(Mac("/Applications/") / kBundleExecutable, fs::perms::owner_read | fs::perms::owner_write);

  const RunResult run = RunTool({"--verbose", "--force-install", "false"});

  EXPECT_EQ(run.output, std::string(kProbeEntries) +
                            "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
                            "      RustDesk is already installed - Skipping download and install\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(HdiutilCalls(), "");
}

TEST_F(SimulatedMac, SettingsFileBesideTheToolReplacesTheDefaults) {
  struct Case {
    const char* settings;
    std::string file;
  };
  const Case cases[] = {
      {R"({"host":"10.0.0.5:21116"})", ExpectedClientConfig("'10.0.0.5:21116'", "''", "''")},
      {R"({"Host":"10.0.0.5:21116","Key":"k","api":"https://api.example.com"})",
       ExpectedClientConfig("''", "''", "''")},
      {R"({"host":"rd.example.org:21116","key":"it's\\key","relay":"relay.example.org:21117"})",
       ExpectedClientConfig("'rd.example.org:21116'", "\"it's\\\\key\"", "'relay.example.org:21117'")},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    config_ = c.settings;

    const RunResult run = RunTool({});

    EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin) << c.settings;
    EXPECT_EQ(run.status, 0) << c.settings;
    EXPECT_EQ(ConfigFile(), c.file) << c.settings;
  }
}

TEST_F(SimulatedMac, BadSettingsFileGivesTheDefaultsAndOneEntry) {
  struct Case {
    const char* settings;
    const char* entry;
  };
  const Case cases[] = {
      {R"({"host":21116})",
       "[T] fail: Vantrell.RustDeskConfigManager[0]\n"
       "      Error reading optional config file\n"
       "      Vantrell.JsonException: Invalid settings file at line 1, column 9: the value of \"host\" must be a "
       "string or null, not a number\n"},
      {"{\"host\":\"10.0.0.5:21116\",\n}",
       "[T] fail: Vantrell.RustDeskConfigManager[0]\n"
       "      Error reading optional config file\n"
       "      Vantrell.JsonException: Invalid settings file at line 2, column 1: syntax error while parsing object "
       "key - unexpected '}'; expected string literal\n"},
      {"{} // settings\n",
       "[T] fail: Vantrell.RustDeskConfigManager[0]\n"
       "      Error reading optional config file\n"
       "      Vantrell.JsonException: Invalid settings file at line 1, column 4: syntax error while parsing value - "
       "invalid literal; expected end of input\n"},
      {"null",
       "[T] warn: Vantrell.RustDeskConfigManager[0]\n"
       "      config file deserialized to null, using default config\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    config_ = c.settings;

    const RunResult run = RunTool({});

    EXPECT_EQ(run.output, std::string(kNotInstalled) + c.entry + kConfigUpdatedForAdmin) << c.settings;
    EXPECT_EQ(run.status, 0) << c.settings;
    EXPECT_EQ(ConfigFile(), kDefaultConfigFile) << c.settings;
  }
}

TEST_F(SimulatedMac, EnvironmentDirectiveChoosesTheUser) {
  const RunResult run = RunTool({"[env:USER=alice]"});

  EXPECT_EQ(run.output, std::string(kNotInstalled) + kRootConfigUpdated +
                            "[T] info: Vantrell.RustDeskConfigManager[0]\n"
                            "      Config file /Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml "
                            "updated!\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ConfigFile("alice"), kDefaultConfigFile);
  EXPECT_FALSE(fs::exists(Mac("/Users/admin/Library/Preferences/com.carriez.RustDesk")));
}

TEST_F(SimulatedMac, DefaultBuildRefusesAnImageWithAnotherDigest) {
  tool_ = VANTRELL_BINARY_PATH;

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, std::string(kNotInstalled) +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.VantrellException: The SHA-256 digest of the download from "
                            "https://github.com/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-aarch64.dmg"
                            " is " VANTRELL_TEST_IMAGE_SHA256
                            ", but "
                            "06e90e7babf0613f6047c9ba0b7c2cba3355a3b57262a6b2cdc8f3b28714a992 was expected\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ApplicationsEntries(), kLockOnly);
}

TEST_F(SimulatedMac, AnyOtherSystemIsRefused) {
  onMac_ = false;

  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.output,
            "[T] info: Vantrell.App[0]\n"
            "      Only Mac OS is supported!\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 255);
  EXPECT_GE(run.elapsed, std::chrono::seconds(5));
  EXPECT_LT(run.elapsed, std::chrono::seconds(20));
  EXPECT_EQ(Requests(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_TRUE(fs::is_empty(Mac("/Applications")));
  EXPECT_FALSE(fs::exists(Mac("/Users/admin/Library/Preferences/com.carriez.RustDesk")));
}

#else

TEST(SimulatedMac, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

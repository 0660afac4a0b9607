// The whole job of the tool, black-box, in the simulated Mac (scripts/simulated-mac): the tool built
// from the same sources with the test image's digest (and, for the digest check, the default build)
// runs unmodified in a sandbox with its own /Applications, /Volumes, /Users and /tmp, a fake hdiutil
// and a local HTTPS server standing in for the release host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/expected_client_config.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"
#include "system/sha256.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

#if VANTRELL_SIMULATED_MAC

const char* const kBundleExecutable = "RustDesk.app/Contents/MacOS/RustDesk";
const std::string kReleasePath = Testing::RustDeskReleasePath();

using Testing::InstallEntriesUpToTheCopy;
using Testing::kConfigUpdatedForAdmin;
using Testing::kDefaultConfigFile;
using Testing::kDetach;
using Testing::kHdiutilCalls;
using Testing::kInstallForced;
using Testing::kInstallSkipped;
using Testing::kNotInstalled;
using Testing::kRootConfigUpdated;

const std::string kInstallDebugEntries = InstallEntriesUpToTheCopy() + kDetach;

// What /Applications holds after a run that took the lock, with or without RustDesk. A run whose
// download fails never takes it.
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
    for (const auto& [path, file] : served_) {
      argv.insert(argv.end(), {"--serve", path + "=" + file});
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
  std::vector<std::pair<std::string, std::string>> served_;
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
  // The image's own executable, byte for byte.
  EXPECT_EQ(ReadFile(Mac("/Applications/") / kBundleExecutable),
            Testing::RunChild("/usr/bin/tar", {"-xOf", VANTRELL_TEST_IMAGE_PATH, kBundleExecutable}).standardOutput);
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

  EXPECT_EQ(run.output, kProbeEntries + kInstallSkipped + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

TEST_F(SimulatedMac, SecondRunReinstallsByDefault) {
  ASSERT_EQ(RunTool({}).status, 0);

  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.output, kProbeEntries + kInstallForced + kInstallDebugEntries + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(HdiutilCalls(), kHdiutilCalls);
  EXPECT_NE(Requests(), "");
}

TEST_F(SimulatedMac, FailedDownloadIsReportedAndTheConfigurationStillWritten) {
  routes_ = std::string("{\"") + kReleasePath + "\": {\"status\": 404}}";

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, kNotInstalled +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.HttpRequestException: Response status code does not indicate success: "
                            "404 (Not Found).\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(ApplicationsEntries(), std::vector<std::string>{});
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

// libcurl missing, broken or too old fails the download alone; the loader's own words end the entry.
TEST_F(SimulatedMac, UnusableLibcurlFailsTheDownloadAndTheConfigurationIsStillWritten) {
  libcurl_ = false;

  const RunResult run = RunTool({});

  const std::string before = kNotInstalled +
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
  EXPECT_EQ(ApplicationsEntries(), std::vector<std::string>{});
  EXPECT_EQ(ConfigFile(), kDefaultConfigFile);
}

TEST_F(SimulatedMac, FailedCopyIsReportedKeepsTheInstalledBundleAndDetachesTheImage) {
  InstallBundle();
  WriteFile(Mac("/Applications/RustDesk.app/installed-before"), "");
  standIns_["/bin/cp"] = "#!/bin/sh\necho 'cp: /Applications/RustDesk.app: Operation not permitted' >&2\nexit 1\n";

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, kInstallForced +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.VantrellException: cp returned exit code 1: cp: "
                            "/Applications/RustDesk.app: Operation not permitted\n" +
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

  EXPECT_EQ(run.output, kProbeEntries + kInstallSkipped + kConfigUpdatedForAdmin);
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

    EXPECT_EQ(run.output, kNotInstalled + c.entry + kConfigUpdatedForAdmin) << c.settings;
    EXPECT_EQ(run.status, 0) << c.settings;
    EXPECT_EQ(ConfigFile(), kDefaultConfigFile) << c.settings;
  }
}

TEST_F(SimulatedMac, EnvironmentDirectiveChoosesTheUser) {
  const RunResult run = RunTool({"[env:USER=alice]"});

  EXPECT_EQ(run.output, kNotInstalled + kRootConfigUpdated +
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

  EXPECT_EQ(run.output, kNotInstalled +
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
  EXPECT_EQ(ApplicationsEntries(), std::vector<std::string>{});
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

// A test image of its own: PAYLOAD bytes of payload, the application answering VERSION.
std::string MakeImage(const fs::path& path, std::size_t payload, const std::string& version) {
  const std::string command = std::string(VANTRELL_SOURCE_DIR) + "/tests/e2e/simulated-mac/make-image '" +
                              path.string() + "' " + std::to_string(payload) + " aarch64 " + version;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bytes = ReadFile(path);
  Sha256 digest;
  digest.Update(bytes);
  return digest.FinishHex();
}

std::string ReleaseMember(const std::string& version, const std::string& digest) {
  return R"({"release": {"version": ")" + version + R"(", "sha256-aarch64": ")" + digest + R"(", "sha256-x86_64": ")" +
         std::string(64, '0') + "\"}}";
}

// The number of progress entries of an image of this size that make up the text, -1 when something
// else is there too.
long ProgressEntries(const std::string& text, std::uintmax_t imageBytes) {
  std::ostringstream total;
  total << std::fixed << std::setprecision(1) << static_cast<double>(imageBytes) / (1 << 20);
  const std::regex entry(
      "\\[T\\] info: Vantrell\\.RustDeskInstallationManager\\[0\\]\n      Downloaded [0-9]+\\.[0-9] of " +
      std::regex_replace(total.str(), std::regex("\\."), "\\.") + " MiB \\([0-9]{1,2}%\\)\n");
  if (!std::regex_replace(text, entry, "").empty()) {
    return -1;
  }
  return std::distance(std::sregex_iterator(text.begin(), text.end(), entry), std::sregex_iterator());
}

// The text between the expected start and end of a run's output; fails when they are not there.
std::string Between(const std::string& output, const std::string& before, const std::string& after) {
  if (output.size() < before.size() + after.size() || !output.starts_with(before) || !output.ends_with(after)) {
    ADD_FAILURE() << output;
    return {};
  }
  return output.substr(before.size(), output.size() - before.size() - after.size());
}

// The Debug entry of the download, and everything after it.
std::string DownloadEntry() {
  const std::string entries = kInstallDebugEntries;
  return entries.substr(0, entries.find("[T] dbug: Vantrell.ProcessAsyncHelper"));
}
std::string AfterTheDownload() {
  const std::string entries = kInstallDebugEntries;
  return entries.substr(entries.find("[T] dbug: Vantrell.ProcessAsyncHelper"));
}

// Closed at half its length, the image is asked for again from the byte reached, with the first
// answer's validator, and the rest completes it.
TEST_F(SimulatedMac, AConnectionClosedPartWayResumesWithARangeRequest) {
  const std::uintmax_t size = fs::file_size(image_);
  const std::uintmax_t half = size / 2;
  routes_ = std::string("{\"") + kReleasePath + "\": {\"close_at\": " + std::to_string(half) + ", \"times\": 1}}";

  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.output, kNotInstalled + DownloadEntry() +
                            "[T] dbug: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Download attempt 2 of 4 from byte " +
                            std::to_string(half) +
                            ": the previous attempt ended: Transferred a partial file: transfer closed with " +
                            std::to_string(size - half) + " bytes remaining to read\n" + AfterTheDownload() +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  const std::string requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 2) << requests;
  EXPECT_NE(requests.find("[\"Range\", \"bytes=" + std::to_string(half) + "-\"], [\"If-Range\", "), std::string::npos)
      << requests;
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_TRUE(fs::exists(Mac("/Applications/") / kBundleExecutable));
}

TEST_F(SimulatedMac, AHostThatIgnoresRangeStillInstallsFromTheWholeBody) {
  const std::uintmax_t half = fs::file_size(image_) / 2;
  routes_ = std::string("{\"") + kReleasePath + "\": {\"close_at\": " + std::to_string(half) +
            ", \"times\": 1, \"ranges\": false}}";

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  const std::string requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 2) << requests;
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_TRUE(fs::exists(Mac("/Applications/") / kBundleExecutable));
}

// Four attempts of 30 silent seconds each: about two minutes, with a progress entry every 30 s.
TEST_F(SimulatedMac, AHostSilentForGoodFailsAfterTheAttempts) {
  routes_ = std::string("{\"") + kReleasePath + "\": {\"stall\": 600}}";

  const RunResult run = RunTool({});

  const std::string progress =
      Between(run.output, kNotInstalled,
              "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
              "      Failed to download and install RustDesk\n"
              "      Vantrell.HttpRequestException: The download did not complete in 4 attempts; the last one ended: "
              "No data arrived for 30 seconds\n" +
                  std::string(kConfigUpdatedForAdmin));
  // The fourth attempt ends a moment after the 120th second, when a fourth entry may just come.
  EXPECT_GE(ProgressEntries(progress, fs::file_size(VANTRELL_TEST_IMAGE_PATH)), 3) << progress;
  EXPECT_LE(ProgressEntries(progress, fs::file_size(VANTRELL_TEST_IMAGE_PATH)), 4) << progress;
  EXPECT_EQ(run.status, 2);
  const std::string requests = Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 4) << requests;
  EXPECT_EQ(HdiutilCalls(), "");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_TRUE(fs::is_empty(Mac("/Applications")));
}

// A 3 MiB image sent in about 110 seconds, a little every tenth of a second: longer than the old
// limit of the whole request, never silent, with a progress entry every 30 seconds.
TEST_F(SimulatedMac, ASlowDownloadInstallsWithProgressEntries) {
  image_ = (work_ / "slow.dmg").string();
  config_ = ReleaseMember(Testing::kRustDeskVersion, MakeImage(image_, 3u << 20, Testing::kRustDeskVersion));
  const std::uintmax_t size = fs::file_size(image_);
  routes_ = std::string("{\"") + kReleasePath + "\": {\"rate\": " + std::to_string(size / 110) + "}}";

  const RunResult run = RunTool({});

  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_GT(run.elapsed, std::chrono::seconds(100));
  const std::string progress = Between(run.output, kNotInstalled, kConfigUpdatedForAdmin);
  EXPECT_GE(ProgressEntries(progress, size), 3) << progress;
  EXPECT_TRUE(TmpEntries().empty());
}

// The settings file names a release the build does not know: its image, at its own address, is
// installed, and the messages name its version.
TEST_F(SimulatedMac, TheReleaseOfTheSettingsFileIsInstalled) {
  const fs::path image = work_ / "rustdesk-1.4.6-aarch64.dmg";
  config_ = ReleaseMember("1.4.6", MakeImage(image, 1000, "1.4.6"));
  served_.emplace_back("/rustdesk/rustdesk/releases/download/1.4.6/rustdesk-1.4.6-aarch64.dmg", image.string());

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output,
            "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      RustDesk not installed, downloading and installing version 1.4.6\n" +
                std::string(kConfigUpdatedForAdmin));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(HdiutilCalls(),
            "attach /tmp/vantrell-XXXXXX/rustdesk-1.4.6-aarch64.dmg -mountpoint /tmp/vantrell-XXXXXX/RustDesk "
            "-nobrowse -noautoopen -readonly -noverify -verbose\n"
            "detach /tmp/vantrell-XXXXXX/RustDesk\n");
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(Testing::RunChild((Mac("/Applications/") / kBundleExecutable).string(), {"--version"}).standardOutput,
            "1.4.6\n");
  // The file replaces the server settings as a whole, as ever: it names none here.
  EXPECT_EQ(ConfigFile(), ExpectedClientConfig("''", "''", "''"));
}

#else

TEST(SimulatedMac, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

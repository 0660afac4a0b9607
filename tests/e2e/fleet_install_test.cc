// Runs as a fleet sees them, black-box, in the simulated Mac (scripts/simulated-mac): Intel and Apple
// silicon Macs, two runs at once on one Mac, a user's own volume at /Volumes/RustDesk, and an attach
// that mounted nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/random_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::InstallEntriesUpToTheCopy;
using Testing::kConfigUpdatedForAdmin;
using Testing::kDetach;
using Testing::kHdiutilCalls;
using Testing::kInstallForced;
using Testing::kNotInstalled;
using Testing::kWaitingForTheLock;

const char* const kInstalledExecutable = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
const char* const kInstalledInfo = "/Applications/RustDesk.app/Contents/Info.plist";

const std::vector<std::string> kLockAndBundle = {".vantrell.lock", "RustDesk.app"};

// A simulated Mac with both release images served; the state folder lives in a temporary folder
// removed after the test.
class FleetMac : public ::testing::Test {
 protected:
  // The simulated-mac command line that runs command (the tool with its arguments, or a shell
  // around it) on a machine of that name.
  std::vector<std::string> Command(const std::vector<std::string>& command, const std::string& machine = "") {
    std::vector<std::string> argv = {std::string(VANTRELL_SOURCE_DIR) + "/scripts/simulated-mac",
                                     "--state",
                                     state_.string(),
                                     "--tool",
                                     VANTRELL_SIMULATED_BINARY_PATH,
                                     "--user",
                                     "admin",
                                     "--image",
                                     VANTRELL_TEST_IMAGE_PATH,
                                     "--image-x86-64",
                                     VANTRELL_TEST_IMAGE_X86_64_PATH,
                                     "--preload",
                                     VANTRELL_DARWIN_UNAME_PATH};
    if (!machine.empty()) {
      argv.insert(argv.end(), {"--machine", machine});
    }
    for (const auto& [path, script] : standIns_) {
      const fs::path file = work_ / "stand-ins" / fs::path(path).filename();
      WriteFile(file.string(), script, 0755);
      argv.insert(argv.end(), {"--stand-in", path + "=" + file.string()});
    }
    argv.emplace_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  RunResult RunTool(const std::vector<std::string>& arguments, const std::string& machine = "") {
    std::vector<std::string> command = {"/opt/vantrell/vantrell"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Testing::Spawn(Command(command, machine));
  }

  void InstallBundle() {
    ASSERT_TRUE(Testing::UnpackTestBundle(Mac("/Applications")));
    WriteFile(Mac("/Applications/RustDesk.app/installed-before").string(), "");
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::vector<std::string> Entries(const std::string& folder) const { return Testing::FolderEntries(Mac(folder)); }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
  // Stand-ins of the test's own for tools at their absolute paths.
  std::map<std::string, std::string> standIns_;
};

TEST_F(FleetMac, AnIntelMacGetsTheIntelImage) {
  const RunResult run = RunTool({"--verbose"}, "x86_64");

  EXPECT_EQ(run.output, kNotInstalled + InstallEntriesUpToTheCopy("x86_64") + kDetach + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
  EXPECT_NE(ReadFile(Mac(kInstalledInfo)).find("<string>x86_64</string>"), std::string::npos);
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
  EXPECT_EQ(Entries("/Volumes"), std::vector<std::string>{});
}

TEST_F(FleetMac, AnAppleSiliconMacGetsTheArmImage) {
  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.output, kNotInstalled + InstallEntriesUpToTheCopy() + kDetach + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
  EXPECT_NE(ReadFile(Mac(kInstalledInfo)).find("<string>arm64</string>"), std::string::npos);
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
}

TEST_F(FleetMac, AnotherArchitectureIsRefusedAndTheConfigurationStillWritten) {
  const RunResult run = RunTool({}, "ppc64");

  EXPECT_EQ(run.output, kNotInstalled +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.VantrellException: RustDesk 1.2.7 has no release for this Mac's "
                            "architecture, ppc64\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(ReadFile(state_ / "log" / "requests.log"), "");
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
  // The download fails before the lock is taken.
  EXPECT_EQ(Entries("/Applications"), std::vector<std::string>{});
}

// The first run holds /Applications while its copy is slow; the second waits, then installs. Each
// copy writes its start and end to a log both sandboxes share.
TEST_F(FleetMac, TwoRunsAtOnceTakeTurns) {
  standIns_["/bin/cp"] =
      "#!/bin/sh\n"
      "echo start >> /var/log/simulated-mac/cp.log\n"
      "sleep 2\n"
      "/opt/simulated-mac/system-usr/bin/cp \"$@\"\n"
      "status=$?\n"
      "echo end >> /var/log/simulated-mac/cp.log\n"
      "exit $status\n";
  const std::vector<std::string> first = Command({"/opt/vantrell/vantrell"});
  RunResult firstRun;
  std::thread firstThread([&] { firstRun = Testing::Spawn(first); });
  const fs::path copies = state_ / "log" / "cp.log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(copies) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const RunResult secondRun = RunTool({});
  firstThread.join();

  EXPECT_EQ(firstRun.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(firstRun.status, 0);
  // The second run downloads while the first copies, and only its installation waits.
  EXPECT_EQ(secondRun.output, kNotInstalled + kWaitingForTheLock + kConfigUpdatedForAdmin);
  EXPECT_EQ(secondRun.status, 0);
  EXPECT_EQ(ReadFile(copies), "start\nend\nstart\nend\n");
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
  EXPECT_TRUE(fs::exists(Mac(kInstalledExecutable)));
  EXPECT_EQ(Entries("/Volumes"), std::vector<std::string>{});
}

// A volume of a user's own at /Volumes/RustDesk (where the image used to be mounted) neither stops
// the attach nor is detached: the run never looks there. Whether it is still mounted afterwards is
// checked inside the same sandbox.
TEST_F(FleetMac, AUsersVolumeAtTheOldMountPointStaysMounted) {
  const RunResult run = Testing::Spawn(
      Command({"/bin/sh", "-c",
               "mkdir /Volumes/RustDesk && mount -t tmpfs users-volume /Volumes/RustDesk && "
               "echo mine > /Volumes/RustDesk/file && chown -R 502:20 /Volumes/RustDesk && "
               "/opt/vantrell/vantrell; status=$?; "
               "mountpoint -q /Volumes/RustDesk && cat /Volumes/RustDesk/file > /var/log/simulated-mac/after; "
               "exit $status"}));

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(state_ / "log" / "after"), "mine\n");
  EXPECT_EQ(Testing::MaskRandomNames(ReadFile(state_ / "log" / "hdiutil.log")), kHdiutilCalls);
  EXPECT_TRUE(fs::exists(Mac(kInstalledExecutable)));
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
}

// An attach that runs out of time counts as success; when it mounted nothing, the mount point in
// the run's private folder is still the empty folder the run made. Nothing is copied or swapped,
// nothing is detached, and the private folder goes.
TEST_F(FleetMac, AnAttachThatMountedNothingInstallsNothing) {
  standIns_["/usr/bin/hdiutil"] =
      "#!/bin/sh\n[ \"$1\" = attach ] && exec sleep 30\nexec /opt/simulated-mac/bin/hdiutil \"$@\"\n";
  InstallBundle();

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, kInstallForced +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.VantrellException: The disk image was not mounted at "
                            "/tmp/vantrell-XXXXXX/RustDesk: it is not a mount point\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(ReadFile(state_ / "log" / "hdiutil.log"), "");
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
  EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/installed-before")));
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
}

#else

TEST(FleetMac, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

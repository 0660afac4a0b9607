// Stopping a run in the simulated Mac (scripts/simulated-mac) with a signal, as an administrator or
// a device manager's agent does: a signal in each step of the run, with what it leaves on disk and
// the exit status (a run killed outright, and the clean next run: tests/e2e/local_users_test.cc).
// The signal comes from a script that runs as root beside the tool in the same sandbox and waits for
// the step to begin.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

// The one entry of a stopped run.
std::string Stopped(const std::string& signal) {
  return "[T] fail: Program[0]\n"
         "      The run was stopped by " +
         signal + "\n";
}

#if VANTRELL_SIMULATED_MAC

using Testing::kDefaultConfigFile;
using Testing::kInstallForced;
using Testing::kNotInstalled;
using Testing::kRootConfigUpdated;
using Testing::kWaitingForTheLock;

const char* const kRootsConfigFile = "/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
const char* const kUsersConfigFile = "/Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";

// Waits inside the sandbox until `condition` holds, then sends `signal` to the tool and runs `then`.
std::string SignalScript(const std::string& condition, const std::string& signal, const std::string& then = "") {
  return "for i in $(seq 1200); do " + condition +
         " && break; sleep 0.05; done\n"
         "kill -" +
         signal + " \"$(pgrep -x vantrell)\"\n" + then + "\n";
}

// A stand-in that marks the step's start in /run/step and then hangs, as a slow tool does.
const std::string kHangingTool = "#!/bin/sh\ntouch /run/step\nexec sleep 30\n";

class StopInMac : public ::testing::Test {
 protected:
  RunResult RunTool(const std::vector<std::string>& options) const {
    return Testing::RunInSimulatedMac(state_.string(), options, {"/opt/vantrell/vantrell"});
  }

  // A file of the test's own, for an option that takes one.
  std::string File(const std::string& name, const std::string& content) const {
    const std::string path = (work_ / name).string();
    WriteFile(path, content, 0755);
    return path;
  }

  void InstallBundle() const {
    ASSERT_TRUE(Testing::UnpackTestBundle(Mac("/Applications")));
    WriteFile(Mac("/Applications/RustDesk.app/installed-before").string(), "");
  }

  void Reset() const {
    fs::remove_all(state_);
    fs::remove_all(work_ / "files");
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::vector<std::string> Entries(const std::string& folder) const { return Testing::FolderEntries(Mac(folder)); }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

// A signal in each step. Whatever the step, the run's private folder in /tmp is gone (so the image
// was detached: a mounted folder cannot be removed), no copy of the run is left in /Applications
// beside the lock file, the installed bundle is whole (the old one, or the new one once swapped in),
// nothing is written after the stop (a signal during root's copy of the settings lets that write
// end, and the user's copy is not begun), and the status is 128 plus the signal's number.
TEST_F(StopInMac, ASignalInEachStepEndsTheRunCleanly) {
  struct Case {
    std::string name;
    std::string signal;
    int status;
    bool installedBefore;
    std::vector<std::string> options;  // beside the signal's script
    std::string condition;             // the step has begun
    std::string then;                  // after the signal
    std::string output;
    bool detached;            // an image was attached and the run detached it
    bool newBundle;           // the new bundle is in place, else the old one
    bool rootsConfigWritten;  // the user's never is
    bool locked;              // the lock file was made: the download, which needs none, came first
  };
  const std::string step = "[ -e /run/step ]";
  const std::vector<Case> cases = {
      {"waiting for the lock",
       "TERM",
       143,
       true,
       {"--inside", File("hold-lock",
                         "flock /Applications/.vantrell.lock sleep 60 >/dev/null 2>&1 &\n"
                         "while ! [ -e /Applications/.vantrell.lock ]; do sleep 0.05; done\n")},
       "ls -l /proc/$(pgrep -x vantrell)/fd 2>/dev/null | grep -q vantrell.lock",
       "",
       // The download comes before the lock: only the installation waits.
       kInstallForced + kWaitingForTheLock + Stopped("SIGTERM"),
       false,
       false,
       false,
       true},
      {"downloading",
       "HUP",
       129,
       false,
       {"--routes", File("routes.json", "{\"" + Testing::RustDeskReleasePath() + "\": {\"file\": \"" +
                                            Testing::RustDeskReleasePath() + "\", \"hold\": \"/run/never\"}}")},
       "[ -s /var/log/simulated-mac/requests.log ]",
       "",
       kNotInstalled + Stopped("SIGHUP"),
       false,
       false,
       false,
       false},
      {"attached",
       "TERM",
       143,
       true,
       {"--stand-in", "/usr/bin/hdiutil=" + File("hdiutil",
                                                 "#!/bin/sh\n/opt/simulated-mac/bin/hdiutil \"$@\" || exit\n"
                                                 "[ \"$1\" = attach ] || exit 0\n" +
                                                     kHangingTool.substr(kHangingTool.find('\n') + 1))},
       step,
       "",
       kInstallForced + Stopped("SIGTERM"),
       true,
       false,
       false,
       true},
      {"copying",
       "INT",
       130,
       true,
       {"--stand-in",
        "/bin/cp=" + File("cp", "#!/bin/sh\nmkdir -p \"$3/Contents\" && echo partial > \"$3/Contents/partial\"\n" +
                                    kHangingTool.substr(kHangingTool.find('\n') + 1))},
       step,
       "",
       kInstallForced + Stopped("SIGINT"),
       true,
       false,
       false,
       true},
      {"writing the configuration",
       "TERM",
       143,
       false,
       {"--preload", VANTRELL_SLOW_CONFIG_WRITE_PATH, "--env", "SIMULATED_MAC_SLOW_WRITE=/run/writing"},
       "[ -e /run/writing ]",
       "touch /run/writing.go",
       kNotInstalled + kRootConfigUpdated + Stopped("SIGTERM"),
       true,
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    Reset();
    if (c.installedBefore) {
      InstallBundle();
    }
    std::vector<std::string> options = c.options;
    options.insert(options.end(),
                   {"--inside", File("signal", SignalScript(c.condition, c.signal, c.then)), "--after", "0"});

    const RunResult run = RunTool(options);

    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.errors;
    EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(Entries("/Volumes"), std::vector<std::string>{}) << c.name;
    const std::vector<std::string> applications = {".vantrell.lock", "RustDesk.app"};
    if (c.installedBefore || c.newBundle) {
      EXPECT_EQ(Entries("/Applications"), applications) << c.name;
      EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/Contents/Info.plist"))) << c.name;
      EXPECT_EQ(fs::exists(Mac("/Applications/RustDesk.app/installed-before")), !c.newBundle) << c.name;
    } else {
      EXPECT_EQ(Entries("/Applications"),
                c.locked ? std::vector<std::string>{".vantrell.lock"} : std::vector<std::string>{})
          << c.name;
    }
    const std::string detaches = ReadFile(state_ / "log" / "hdiutil.log");
    EXPECT_EQ(detaches.find("detach") != std::string::npos, c.detached) << c.name << "\n" << detaches;
    EXPECT_FALSE(fs::exists(Mac(kUsersConfigFile))) << c.name;
    EXPECT_EQ(fs::exists(Mac(kRootsConfigFile)), c.rootsConfigWritten) << c.name;
    if (c.rootsConfigWritten) {
      EXPECT_EQ(ReadFile(Mac(kRootsConfigFile)), kDefaultConfigFile) << c.name;
    }
  }
}

#else

TEST(StopInMac, NeedsLinux) { GTEST_SKIP() << "the simulated Mac is a Linux sandbox"; }

#endif

// On any other system the run only refuses and pauses; a signal ends the pause as it ends any wait.
TEST(StopOutsideAMac, ASignalEndsTheRefusalsPause) {
  const std::string script = std::string("'") + VANTRELL_BINARY_PATH +
                             "' & tool=$!\n"
                             "sleep 1\n"
                             "kill -TERM $tool\n"
                             "wait $tool\n";
  const Testing::ChildResult run = Testing::RunChild("/bin/sh", {"-c", script});

  EXPECT_EQ(Testing::MaskTimestamps(run.standardOutput),
            "[T] info: Vantrell.App[0]\n"
            "      Only Mac OS is supported!\n" +
                Stopped("SIGTERM"));
  EXPECT_EQ(run.exitStatus.value_or(-1), 143);
}

}  // namespace
}  // namespace Vantrell

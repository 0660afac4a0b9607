// Edges of a device manager's root run in the simulated Mac (scripts/simulated-mac): a USER that
// names an account nobody logs in as, lock files that another account could hold or that lead to
// another file, and two runs that replace the same settings file at once.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::FolderEntries;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::kConfigUpdatedForAdmin;
using Testing::kDefaultConfigFile;
using Testing::kInstallSkipped;
using Testing::kNotInstalled;
using Testing::kRootConfigUpdated;

class FleetEdges : public ::testing::Test {
 protected:
  // Runs the command with the options, after the scripts given as (account, script) pairs, which
  // run in the same sandbox before it.
  RunResult Run(std::vector<std::string> options, const std::vector<std::pair<std::string, std::string>>& inside,
                const std::vector<std::string>& command = {"/opt/vantrell/vantrell"}) {
    for (std::size_t index = 0; index < inside.size(); ++index) {
      const fs::path file = work_ / ("inside-" + std::to_string(index));
      WriteFile(file.string(), inside[index].second, 0644);
      options.insert(options.end(), {"--as", inside[index].first, "--inside", file.string()});
    }
    return Testing::RunInSimulatedMac(state_.string(), options, command);
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::vector<std::string> Entries(const std::string& folder) const { return FolderEntries(Mac(folder).string()); }
  std::string Log(const std::string& name) const { return ReadFile((state_ / "log" / name).string()); }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

// A root run whose USER is Setup Assistant's account writes root's copy alone, whoever is at the
// console, and says so as when nobody is logged in.
TEST_F(FleetEdges, AUserNamingASystemAccountIsNobodyLoggedIn) {
  for (const char* console : {"_mbsetupuser", "alice"}) {
    fs::remove_all(state_);

    const RunResult run = Run({"--user", "_mbsetupuser", "--console", console}, {});

    EXPECT_EQ(run.output, kNotInstalled + kRootConfigUpdated +
                              "[T] info: Vantrell.RustDeskConfigManager[0]\n"
                              "      USER is _mbsetupuser, a system account, and nobody is logged in; only root's "
                              "settings were written\n")
        << console;
    EXPECT_EQ(run.errors, "") << console;
    EXPECT_EQ(run.status, 0) << console;
    EXPECT_EQ(Entries("/var/setup"), std::vector<std::string>{}) << console;
    EXPECT_FALSE(fs::exists(Mac("/Users/alice/Library/Preferences/com.carriez.RustDesk"))) << console;
  }
}

// Lock files that a root run must not take: one that is another name of a root-owned file (made as
// root here, since Linux, unlike a Mac, keeps users from linking files they do not own) and one
// that an administrator gave to group staff. The run fails its installation and writes the
// settings; neither file changes.
TEST_F(FleetEdges, ALockFileThatOthersCouldHoldOrThatIsAnotherFileIsRefused) {
  struct Case {
    const char* name;
    std::string account;
    std::string plant;
    std::string refusal;
    std::string mode;  // of the planted file after the run, as stat -c '%a %U:%G %h' shows it
    std::vector<std::string> applications;
  };
  const Case cases[] = {
      {"a hard link to a root-owned file",
       "root",
       "echo precious > /Applications/precious && chmod 0644 /Applications/precious &&"
       " ln /Applications/precious /Applications/.vantrell.lock\n",
       "it has 2 hard links",
       "644 root:wheel 2",
       {".vantrell.lock", "precious"}},
      {"an administrator's file of group staff",
       "admin",
       "touch /Applications/.vantrell.lock && chgrp staff /Applications/.vantrell.lock &&"
       " chmod 0640 /Applications/.vantrell.lock\n",
       "its group 20 is not the group 80 of /Applications, and its mode 0640 lets that group open it",
       "640 admin:staff 1",
       {".vantrell.lock"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);

    const RunResult run = Run({"--user", "admin"}, {{c.account, c.plant}},
                              {"/bin/sh", "-c",
                               "/opt/vantrell/vantrell; status=$?; stat -c '%a %U:%G %h' /Applications/.vantrell.lock "
                               "> /var/log/simulated-mac/after; exit $status"});

    EXPECT_EQ(run.output,
              kNotInstalled +
                  "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                  "      Failed to download and install RustDesk\n"
                  "      Vantrell.VantrellException: The lock file /Applications/.vantrell.lock is refused: " +
                  c.refusal + "\n" + kConfigUpdatedForAdmin)
        << c.name;
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_EQ(Log("after"), c.mode + "\n") << c.name;
    EXPECT_EQ(Entries("/Applications"), c.applications) << c.name;
    EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{}) << c.name;
  }
}

// Two runs replace the same settings files at once. The first is held just before it locks its
// temporary file (a preload); the second runs whole meanwhile, and its clean-up of leftovers must
// not take the first one's file for one. Both write every file, and no temporary file stays.
TEST_F(FleetEdges, TwoRunsReplacingTheSameSettingsLeaveEachOthersTemporaryFileAlone) {
  // Installed first, so that neither run below takes the lock of the installation.
  ASSERT_EQ(Run({"--user", "admin"}, {}).status, 0);
  const std::string script =
      "log=/var/log/simulated-mac\n"
      "SIMULATED_MAC_SLOW_LOCK=$log/held /opt/vantrell/vantrell --force-install false > $log/first 2>&1 & first=$!\n"
      "for _ in $(seq 600); do [ -e $log/held ] && break; sleep 0.05; done\n"
      "[ -e $log/held ] || exit 3\n"
      "/opt/vantrell/vantrell --force-install false > $log/second 2>&1; second=$?\n"
      "touch $log/held.go\n"
      "wait $first; echo \"$? $second\" > $log/statuses\n";

  const RunResult run =
      Run({"--user", "admin", "--preload", VANTRELL_SLOW_CONFIG_WRITE_PATH}, {}, {"/bin/sh", "-c", script});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Log("statuses"), "0 0\n");
  const std::string written = kInstallSkipped + kConfigUpdatedForAdmin;
  EXPECT_EQ(Testing::MaskTimestamps(Log("first")), written);
  EXPECT_EQ(Testing::MaskTimestamps(Log("second")), written);
  for (const char* folder : {"/var/root/Library/Preferences/com.carriez.RustDesk",
                             "/Users/admin/Library/Preferences/com.carriez.RustDesk"}) {
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"RustDesk2.toml"}) << folder;
    EXPECT_EQ(ReadFile(Mac(std::string(folder) + "/RustDesk2.toml").string()), kDefaultConfigFile) << folder;
  }
}

#else

TEST(FleetEdges, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

// The staging folder in the simulated Mac's /Applications, which group admin may write in, against
// what an administrator can do there while a root run installs, and what killed or refused runs
// leave: an administrator moving the folder during the copy, an application renamed to a staging
// name, the old copy left after an exchange, and an old copy that cannot be removed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/random_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::FolderEntries;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::kConfigUpdatedForAdmin;
using Testing::kInstallForced;
using Testing::kNotInstalled;

const std::vector<std::string> kLockAndBundle = {".vantrell.lock", "RustDesk.app"};
const std::string kRealCp = "/opt/simulated-mac/system-usr/bin/cp";

class Staging : public ::testing::Test {
 protected:
  ~Staging() override { std::system(("chattr -R -i '" + state_.string() + "' 2>/dev/null").c_str()); }

  RunResult RunTool(std::vector<std::string> options, const std::vector<std::string>& arguments = {}) const {
    options.insert(options.begin(), {"--user", "admin"});
    std::vector<std::string> command = {"/opt/vantrell/vantrell"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Testing::RunInSimulatedMac(state_.string(), options, command);
  }

  std::string File(const std::string& name, const std::string& content) const {
    const std::string path = (work_ / name).string();
    WriteFile(path, content, 0755);
    return path;
  }

  // The test image's bundle, installed before the run and marked so.
  void InstallBundle() const {
    ASSERT_TRUE(Testing::UnpackTestBundle(Mac("/Applications")));
    WriteFile(Mac("/Applications/RustDesk.app/installed-before").string(), "");
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names = FolderEntries(Mac(folder).string());
    for (std::string& name : names) {
      name = Testing::MaskRandomNames(name);
    }
    return names;
  }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
};

// During the copy, an administrator moves the staging folder away and puts a link to root's home
// at its name. The copy goes on inside the held folder, nothing is written through the link, and
// the tampered copy is not put in place: the installed copy stays, and the run reports a failed
// installation.
TEST_F(Staging, AnAdministratorSwappingTheFolderForALinkGetsNothingWrittenOrInstalled) {
  InstallBundle();
  const std::string cp = File("cp",
                              "#!/bin/sh\n"
                              "touch /Users/admin/copying\n"
                              "while ! [ -e /Users/admin/moved ]; do sleep 0.05; done\n"
                              "exec " +
                                  kRealCp + " \"$@\"\n");
  const std::string admin = File("admin",
                                 "while ! [ -e /Users/admin/copying ]; do sleep 0.05; done\n"
                                 "staging=$(ls -d /Applications/.vantrell-*)\n"
                                 "mv \"$staging\" /Applications/moved\n"
                                 "ln -s /var/root \"$staging\"\n"
                                 "touch /Users/admin/moved\n");

  const RunResult run = RunTool({"--stand-in", "/bin/cp=" + cp, "--as", "admin", "--inside", admin, "--after", "0"});

  EXPECT_EQ(run.output, kInstallForced +
                            "[T] fail: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Failed to download and install RustDesk\n"
                            "      Vantrell.VantrellException: The staging folder /Applications/.vantrell-XXXXXX was "
                            "moved or replaced by someone else before its copy was put in place; nothing was "
                            "installed\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(Entries("/Applications"),
            (std::vector<std::string>{".vantrell-XXXXXX", ".vantrell.lock", "RustDesk.app", "moved"}));
  EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/installed-before")));
  EXPECT_EQ(Entries("/Applications/moved"), std::vector<std::string>{});
  EXPECT_EQ(Entries("/var/root"), std::vector<std::string>{"Library"});
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
}

// An administrator renames root's own applications to a staging name and to an earlier version's
// staging name. Neither proves to be a run's own: both stay whole, named in the one Warning.
TEST_F(Staging, ARootOwnedApplicationRenamedToAStagingNameIsLeftAlone) {
  const std::string root =
      File("root",
           "for app in One Two; do\n"
           "  mkdir -p /Applications/$app.app/Contents && echo $app > /Applications/$app.app/kept\n"
           "done\n");
  const std::string admin = File("admin",
                                 "mv /Applications/One.app /Applications/.vantrell-zzzzzz\n"
                                 "mv /Applications/Two.app /Applications/.RustDesk.vantrell-yyyyyy-complete\n");

  const RunResult run = RunTool({"--inside", root, "--as", "admin", "--inside", admin});

  EXPECT_EQ(run.output, kNotInstalled +
                            "[T] warn: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Left as they are, since nothing shows that a run of this user made them: "
                            "/Applications/.vantrell-XXXXXX, /Applications/.RustDesk.vantrell-XXXXXX-complete\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(Mac("/Applications/.vantrell-zzzzzz/kept")), "One\n");
  EXPECT_EQ(ReadFile(Mac("/Applications/.RustDesk.vantrell-yyyyyy-complete/kept")), "Two\n");
  EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/Contents/Info.plist")));
}

// What a run killed right after its exchange leaves: its staging folder with the old copy (the
// administrator's) under the copy's name, and the marker recording the copy now installed. The
// next run removes the old copy and keeps the installed one.
TEST_F(Staging, TheOldCopyOfARunKilledAfterItsExchangeIsRemovedByTheNextRun) {
  const std::string killedRun =
      File("killed-run",
           "set -e\n"
           "tar -xf /srv/release/rustdesk/rustdesk/releases/download/1.2.7/rustdesk-1.2.7-aarch64.dmg -C "
           "/Applications\n"
           "staging=/Applications/.vantrell-a1B2c3\n"
           "mkdir -m 0700 $staging\n"
           "mkdir -p $staging/RustDesk/Contents/MacOS && echo old > $staging/RustDesk/old\n"
           "chown -R admin $staging/RustDesk\n"
           "echo \"complete $(stat -c '%d %i' /Applications/RustDesk.app)\" > $staging/marker\n");

  const RunResult run = RunTool({"--inside", killedRun}, {"--force-install", "false"});

  EXPECT_EQ(run.output,
            "[T] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      RustDesk is already installed - Skipping download and install\n" +
                kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  // The run that keeps the installed copy takes no lock and cleans nothing; an installing one does.
  const RunResult installing = RunTool({});
  EXPECT_EQ(installing.output, kInstallForced + kConfigUpdatedForAdmin);
  EXPECT_EQ(installing.status, 0);
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
  EXPECT_FALSE(fs::exists(Mac("/Applications/RustDesk.app/old")));
}

// An old copy whose removal the system refuses (an immutable file stands in for App Management)
// stays in its staging folder, named in a Warning that says what the device manager's agent needs.
// With nothing installed later, the next run installs the release, never that old copy.
TEST_F(Staging, AnOldCopyThatCannotBeRemovedIsNeverInstalledLater) {
  InstallBundle();
  const std::string locked = Mac("/Applications/RustDesk.app/Contents/locked").string();
  WriteFile(locked, "");
  ASSERT_EQ(std::system(("chattr +i '" + locked + "'").c_str()), 0);
  const std::string refused =
      "[T] warn: Vantrell.RustDeskInstallationManager[0]\n"
      "      Could not remove /Applications/.vantrell-XXXXXX: Cannot remove "
      "'/Applications/.vantrell-XXXXXX/RustDesk/Contents/locked': Operation not permitted. On macOS 13 and later, "
      "the device manager's agent needs App Management or Full Disk Access to remove it\n";

  const RunResult run = RunTool({});

  EXPECT_EQ(run.output, kInstallForced + refused + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(Mac("/Applications/RustDesk.app/installed-before")));
  EXPECT_EQ(Entries("/Applications"), (std::vector<std::string>{".vantrell-XXXXXX", ".vantrell.lock", "RustDesk.app"}));

  fs::remove_all(Mac("/Applications/RustDesk.app"));
  const RunResult next = RunTool({});

  EXPECT_EQ(next.output, kNotInstalled + refused + kConfigUpdatedForAdmin);
  EXPECT_EQ(next.status, 0);
  EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/Contents/Info.plist")));
  EXPECT_FALSE(fs::exists(Mac("/Applications/RustDesk.app/installed-before")));
  EXPECT_FALSE(fs::exists(Mac("/Applications/RustDesk.app/Contents/locked")));
}

#endif

}  // namespace
}  // namespace Vantrell

// What local users of a fleet Mac can do against a device manager's root run, tried in the simulated
// Mac (scripts/simulated-mac) with scripts that run as those users in the same sandbox: a bundle
// that a user owns, things planted in /Applications and /tmp before and during the run, locks held
// by a standard user, a user's volume, a hostile PATH, and a run killed during its copy.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/simulated_mac_output.h"
#include "support/child_process.h"
#include "support/local_https_server.h"
#include "support/random_names.h"
#include "support/rustdesk_release_names.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;
using Testing::FolderEntries;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

using Testing::kConfigUpdatedForAdmin;
using Testing::kHdiutilCalls;
using Testing::kInstallSkipped;
using Testing::kNotInstalled;

const std::vector<std::string> kLockAndBundle = {".vantrell.lock", "RustDesk.app"};
// An executable that leaves a trace when anyone runs it.
const std::string kTracingExecutable =
    "#!/bin/sh\nid -u >> /var/log/simulated-mac/ran\necho " + Testing::kRustDeskVersion + "\n";

struct Inside {
  std::string account;
  std::string script;
  std::string after;  // seconds after the command's start; empty: before it
};

class LocalUsers : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {std::string(VANTRELL_SOURCE_DIR) + "/scripts/simulated-mac",
                                     "--state",
                                     state_.string(),
                                     "--tool",
                                     VANTRELL_SIMULATED_BINARY_PATH,
                                     "--user",
                                     "admin",
                                     "--image",
                                     VANTRELL_TEST_IMAGE_PATH,
                                     "--preload",
                                     VANTRELL_DARWIN_UNAME_PATH};
    for (const auto& [path, script] : standIns_) {
      const fs::path file = work_ / "stand-ins" / fs::path(path).filename();
      WriteFile(file.string(), script, 0755);
      argv.insert(argv.end(), {"--stand-in", path + "=" + file.string()});
    }
    for (std::size_t index = 0; index < inside_.size(); ++index) {
      const fs::path file = work_ / ("inside-" + std::to_string(index));
      WriteFile(file.string(), inside_[index].script, 0644);
      argv.insert(argv.end(), {"--as", inside_[index].account, "--inside", file.string()});
      if (!inside_[index].after.empty()) {
        argv.insert(argv.end(), {"--after", inside_[index].after});
      }
    }
    if (!routes_.empty()) {
      WriteFile((work_ / "routes.json").string(), routes_);
      argv.insert(argv.end(), {"--routes", (work_ / "routes.json").string()});
    }
    argv.insert(argv.end(), extra_.begin(), extra_.end());
    argv.emplace_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return Testing::Spawn(argv);
  }
  RunResult RunTool(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {"/opt/vantrell/vantrell"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(command);
  }

  // The test image's bundle in /Applications, owned by an account, as one dragged in would be.
  void InstallBundle(const std::string& owner) {
    fs::create_directories(Mac("/Applications"));
    const std::string command = "tar -xf '" + std::string(VANTRELL_TEST_IMAGE_PATH) + "' -C '" +
                                Mac("/Applications").string() + "' && chown -R " + owner + " '" +
                                Mac("/Applications/RustDesk.app").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::vector<std::string> Entries(const std::string& folder) const { return FolderEntries(Mac(folder).string()); }
  std::string Log(const std::string& name) const { return ReadFile((state_ / "log" / name).string()); }
  bool Ran() const { return fs::exists(state_ / "log" / "ran"); }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
  std::map<std::string, std::string> standIns_;
  std::vector<Inside> inside_;
  std::string routes_;
  std::vector<std::string> extra_;
};

// A bundle that a user owns is never run as root, not even for its version: that is read from its
// Info.plist, in either format a property list comes in.
TEST_F(LocalUsers, AUsersBundleIsNeverRunAsRoot) {
  struct Case {
    std::string name;
    std::string version;  // empty: the key is missing
    bool binary;
    bool installed;
  };
  const Case cases[] = {
      {"XML, the pinned version", Testing::kRustDeskVersion, false, true},
      {"binary, the pinned version", Testing::kRustDeskVersion, true, true},
      {"binary, 2.0.0", "2.0.0", true, false},
      {"XML, no version", "", false, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    InstallBundle("501:20");
    const fs::path bundle = Mac("/Applications/RustDesk.app");
    WriteFile((bundle / "Contents/MacOS/RustDesk").string(), kTracingExecutable, 0755);
    const std::string key =
        c.version.empty() ? "" : "<key>CFBundleShortVersionString</key><string>" + c.version + "</string>";
    WriteFile((bundle / "Contents/Info.plist").string(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable"
              "</key><string>RustDesk</string>" +
                  key + "</dict></plist>\n");
    if (c.binary) {
      const std::string convert =
          "python3 -c 'import plistlib, sys; p = sys.argv[1]; d = plistlib.load(open(p, \"rb\"));"
          " open(p, \"wb\").write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))' '" +
          (bundle / "Contents/Info.plist").string() + "'";
      ASSERT_EQ(std::system(convert.c_str()), 0) << c.name;
      ASSERT_EQ(ReadFile((bundle / "Contents/Info.plist").string()).substr(0, 8), "bplist00") << c.name;
    }

    const RunResult run = RunTool({"--force-install", "false"});

    EXPECT_EQ(run.output, (c.installed ? kInstallSkipped : kNotInstalled) + kConfigUpdatedForAdmin) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_FALSE(Ran()) << c.name << ": ran as " << Log("ran");
    struct stat status {};
    ASSERT_EQ(lstat(bundle.c_str(), &status), 0) << c.name;
    EXPECT_EQ(status.st_uid, c.installed ? 501u : 0u) << c.name;
    // A run that keeps the installed copy takes no lock.
    EXPECT_EQ(Entries("/Applications"), c.installed ? std::vector<std::string>{"RustDesk.app"} : kLockAndBundle)
        << c.name;
  }
}

// An administrator's own run, without sudo, with a bundle that alice owns: alice's executable
// never runs as the administrator; the version comes from Info.plist.
TEST_F(LocalUsers, AnAdministratorsRunNeverRunsAnotherAccountsBundle) {
  InstallBundle("502:20");
  WriteFile(Mac("/Applications/RustDesk.app/Contents/MacOS/RustDesk").string(),
            "#!/bin/sh\nid -u >> /tmp/ran\necho " + Testing::kRustDeskVersion + "\n", 0755);
  ASSERT_EQ(lchown(Mac("/Applications/RustDesk.app/Contents/MacOS/RustDesk").c_str(), 502, 20), 0);

  const RunResult run = Run({"setpriv", "--reuid=501", "--regid=20", "--init-groups", "--inh-caps=-all",
                             "/opt/vantrell/vantrell", "--force-install", "false"});

  EXPECT_EQ(run.output, kInstallSkipped +
                            "[T] info: Vantrell.RustDeskConfigManager[0]\n"
                            "      Config file /Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml "
                            "updated!\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(fs::exists(Mac("/tmp/ran")));
}

// While the download is held, an administrator plants a folder and a link at the staging names an
// earlier version used. The download comes before the lock, so the run's own clean-up finds them and
// names them in its Warning; it copies into a folder of its own, so neither is written into nor
// installed, and they stay. A next run that keeps the installed copy takes no lock and looks at
// nothing.
TEST_F(LocalUsers, NothingPlantedAtTheOldStagingNamesIsWrittenIntoOrInstalled) {
  routes_ = "{\"" + Testing::RustDeskReleasePath() + "\": {\"file\": \"" + Testing::RustDeskReleasePath() +
            "\", \"hold\": \"/Users/admin/go\"}}";
  inside_.push_back({"admin",
                     "while ! [ -s /var/log/simulated-mac/requests.log ]; do sleep 0.05; done\n"
                     "mkdir /Applications/.RustDesk.vantrell-new\n"
                     "echo planted > /Applications/.RustDesk.vantrell-new/planted\n"
                     "mkdir /Users/admin/elsewhere\n"
                     "ln -s /Users/admin/elsewhere /Applications/.RustDesk.vantrell-complete\n"
                     "touch /Users/admin/go\n",
                     "0"});

  const RunResult run = RunTool();

  EXPECT_EQ(run.output, kNotInstalled +
                            "[T] warn: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Left as they are, since nothing shows that a run of this user made them: "
                            "/Applications/.RustDesk.vantrell-complete, /Applications/.RustDesk.vantrell-new\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Log("inside.log"), "");
  EXPECT_EQ(Entries("/Applications"), (std::vector<std::string>{".RustDesk.vantrell-complete", ".RustDesk.vantrell-new",
                                                                ".vantrell.lock", "RustDesk.app"}));
  EXPECT_EQ(Entries("/Applications/.RustDesk.vantrell-new"), std::vector<std::string>{"planted"});
  EXPECT_EQ(Entries("/Users/admin/elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(Entries("/Applications/RustDesk.app"), std::vector<std::string>{"Contents"});
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});

  inside_.clear();
  routes_.clear();
  const RunResult next = RunTool({"--force-install", "false"});

  EXPECT_EQ(next.output, kInstallSkipped + kConfigUpdatedForAdmin);
  EXPECT_EQ(next.status, 0);
}

// A completed copy that an administrator planted, with nothing installed, is not put in place: it
// is not the root run's own. It stays, named in a Warning, and the release is installed.
TEST_F(LocalUsers, APlantedCompletedCopyIsNeverInstalled) {
  inside_.push_back({"admin",
                     "planted=/Applications/.RustDesk.vantrell-a1B2c3-complete\n"
                     "mkdir -p $planted/Contents/MacOS\n"
                     "printf '#!/bin/sh\\nid -u >> /var/log/simulated-mac/ran\\n' > $planted/Contents/MacOS/RustDesk\n"
                     "chmod 755 $planted/Contents/MacOS/RustDesk\n",
                     ""});

  const RunResult run = RunTool();

  EXPECT_EQ(run.output, kNotInstalled +
                            "[T] warn: Vantrell.RustDeskInstallationManager[0]\n"
                            "      Left as they are, since nothing shows that a run of this user made them: "
                            "/Applications/.RustDesk.vantrell-XXXXXX-complete\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(Ran());
  EXPECT_EQ(Entries("/Applications"),
            (std::vector<std::string>{".RustDesk.vantrell-a1B2c3-complete", ".vantrell.lock", "RustDesk.app"}));
  EXPECT_EQ(ReadFile(Mac("/Applications/RustDesk.app/Contents/MacOS/RustDesk").string()).find("simulated-mac/ran"),
            std::string::npos);
}

// A standard user holds every lock he can open (/Applications itself, /tmp, the installed bundle)
// and tries to take, make or remove the lock file; the run neither waits nor fails. Once with no
// lock file yet, once with the one an earlier run made.
TEST_F(LocalUsers, AStandardUserCannotHoldOrReplaceTheLock) {
  const std::string holder =
      "for path in /Applications /tmp /Applications/RustDesk.app /Applications/.vantrell.lock; do\n"
      "  ( flock -n \"$path\" sh -c \"echo \\\"held $path\\\"; exec sleep 600\" & ) 2>/dev/null\n"
      "done\n"
      "touch /Applications/.vantrell.lock 2>/dev/null && echo 'made the lock file'\n"
      "rm -f /Applications/.vantrell.lock 2>/dev/null; [ -e /Applications/.vantrell.lock ] || echo 'no lock file'\n"
      "sleep 1\n";
  for (const bool earlierRun : {false, true}) {
    fs::remove_all(state_);
    if (earlierRun) {
      ASSERT_EQ(RunTool().status, 0);
    }
    inside_ = {{"alice", holder, ""}};

    const RunResult run = RunTool({"--force-install", "false"});

    EXPECT_EQ(run.output, (earlierRun ? kInstallSkipped : kNotInstalled) + kConfigUpdatedForAdmin) << earlierRun;
    EXPECT_EQ(run.status, 0) << earlierRun;
    // The holders start side by side: their lines come in any order.
    std::vector<std::string> said;
    std::istringstream lines(Log("inside.log"));
    for (std::string line; std::getline(lines, line);) {
      said.push_back(line);
    }
    std::sort(said.begin(), said.end());
    const std::vector<std::string> expected =
        earlierRun ? std::vector<std::string>{"held /Applications", "held /Applications/RustDesk.app", "held /tmp"}
                   : std::vector<std::string>{"held /Applications", "held /tmp", "no lock file"};
    EXPECT_EQ(said, expected) << earlierRun;
    struct stat lock {};
    ASSERT_EQ(lstat(Mac("/Applications/.vantrell.lock").c_str(), &lock), 0) << earlierRun;
    EXPECT_EQ(lock.st_mode & 07777, 0640u) << earlierRun;
    EXPECT_EQ(lock.st_uid, 0u) << earlierRun;
    EXPECT_EQ(lock.st_gid, 80u) << earlierRun;
    inside_.clear();
  }
}

// A folder at the image's old name in /tmp, which a standard user can make, changes nothing: the
// image goes into the run's private folder.
TEST_F(LocalUsers, AFolderAtTheOldImageNameInTmpChangesNothing) {
  inside_.push_back({"alice", "mkdir /tmp/" + Testing::RustDeskImageName() + "\n", ""});

  const RunResult run = RunTool();

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{Testing::RustDeskImageName()});
  EXPECT_TRUE(fs::is_directory(Mac("/tmp/" + Testing::RustDeskImageName())));
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
}

// Programs named hdiutil, cp, rm and PlistBuddy first on PATH are never run: the tools are run by
// their absolute paths, which the Debug entries show.
TEST_F(LocalUsers, AHostilePathIsNotFollowed) {
  const fs::path hostile = work_ / "hostile";
  for (const char* tool : {"hdiutil", "cp", "rm", "PlistBuddy"}) {
    WriteFile((hostile / tool).string(),
              std::string("#!/bin/sh\ntouch /var/log/simulated-mac/hostile-") + tool + "\nexit 1\n", 0755);
  }
  extra_ = {"--path", hostile.string()};
  ASSERT_EQ(RunTool().status, 0);

  const RunResult run = RunTool({"--verbose"});

  EXPECT_EQ(run.status, 0);
  for (const char* entry :
       {"Starting process (Timeout=10s) '/usr/libexec/PlistBuddy -c, ",
        "Starting process (Timeout=60s) '/usr/bin/hdiutil attach, ", "Starting process (Timeout=60s) '/bin/cp -R, ",
        "Starting process (Timeout=60s) '/usr/bin/hdiutil detach, "}) {
    EXPECT_NE(run.output.find(entry), std::string::npos) << entry << "\n" << run.output;
  }
  EXPECT_EQ(FolderEntries((state_ / "log").string()),
            (std::vector<std::string>{"attached-disks", "hdiutil.log", "https-server.log", "inside.log", "launchd.log",
                                      "requests.log"}));
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
}

// A run killed (SIGKILL) during its copy leaves its staging folder in /Applications and its private
// folder in /tmp with the image still mounted. The next run, in the same sandbox, detaches the
// image, removes both and installs normally.
TEST_F(LocalUsers, ARunKilledDuringItsCopyIsCleanedUpByTheNextRun) {
  standIns_["/bin/cp"] =
      "#!/bin/sh\n"
      "[ -e /var/log/simulated-mac/copied ] && exec /opt/simulated-mac/system-usr/bin/cp \"$@\"\n"
      "/opt/simulated-mac/system-usr/bin/cp \"$@\"\n"
      "touch /var/log/simulated-mac/copied\n"
      "exec sleep 60\n";
  const std::string script =
      "/opt/vantrell/vantrell > /dev/null & pid=$!\n"
      "while ! [ -e /var/log/simulated-mac/copied ]; do sleep 0.05; done\n"
      "kill -KILL $pid; wait $pid\n"
      "mounts() { awk '$5 ~ /^\\/tmp\\/vantrell-/ { n++ } END { print n + 0 }' /proc/self/mountinfo; }\n"
      "{ ls -A /Applications; ls -A /tmp; mounts; } > /var/log/simulated-mac/after-kill\n"
      "/opt/vantrell/vantrell; status=$?\n"
      "mounts > /var/log/simulated-mac/mounts-after\n"
      "exit $status\n";

  const RunResult run = Run({"/bin/sh", "-c", script});

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Testing::MaskRandomNames(Log("after-kill")), ".vantrell-XXXXXX\n.vantrell.lock\nvantrell-XXXXXX\n1\n");
  EXPECT_EQ(Log("mounts-after"), "0\n");
  EXPECT_EQ(Testing::MaskRandomNames(Log("hdiutil.log")), kHdiutilCalls + kHdiutilCalls);
  EXPECT_EQ(Entries("/Applications"), kLockAndBundle);
  EXPECT_TRUE(fs::exists(Mac("/Applications/RustDesk.app/Contents/MacOS/RustDesk")));
  EXPECT_EQ(Entries("/tmp"), std::vector<std::string>{});
}

#else

TEST(LocalUsers, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

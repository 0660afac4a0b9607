// RustDesk's service, whole runs in the simulated Mac (scripts/simulated-mac), whose launchd and
// RustDesk behave as a Mac's do (tests/e2e/simulated-mac/): the service installed and started on a
// fresh Mac, new settings that hold while RustDesk runs, a run that has nothing to change, a new
// bundle, runs killed or stopped while the jobs are booted out, the login window, runs that are not
// root's, bundles and property lists of other accounts, and a launchctl that fails.
//
// RustDesk's jobs end with the sandbox, so every look at a Mac some seconds after a run is taken in
// the run's own sandbox, by the command's script; the sandbox's next start is the Mac's next boot,
// which loads the jobs again.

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
using Testing::kConfigUpdatedForAdmin;
using Testing::kInstallForced;
using Testing::kInstallSkipped;
using Testing::kNotInstalled;
using Testing::kRootConfigUpdated;
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

const std::string kDaemonList = "/Library/LaunchDaemons/com.carriez.RustDesk_service.plist";
const std::string kAgentList = "/Library/LaunchAgents/com.carriez.RustDesk_server.plist";
const std::string kRootsSettings = "/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
const std::string kAdminsSettings = "/Users/admin/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
const std::string kRustDesk = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
// The ID the simulated RustDesk makes from the simulated Mac's address.
const std::string kId = "394227479";

// The organisation's new server, in a settings file beside the tool.
const std::string kNewServer =
    R"({"host": "new.example.com:21116", "key": "TmV3S2V5T2ZUaGVPcmdhbmlzYXRpb25zU2VydmVyMDA=", )"
    R"("relay": "new.example.com:21117"})";

// A settings file as RustDesk writes it back from memory once it runs: its own layout, with the NAT
// type it found.
std::string Rewritten(const std::string& host, const std::string& key, const std::string& relay) {
  return "rendezvous_server = \"" + host +
         "\"\n"
         "nat_type = 2\n"
         "serial = 3\n"
         "unlock_pin = \"\"\n"
         "trusted_devices = \"\"\n"
         "\n"
         "[options]\n"
         "allow-remote-config-modification = \"Y\"\n"
         "custom-rendezvous-server = \"" +
         host +
         "\"\n"
         "key = \"" +
         key +
         "\"\n"
         "relay-server = \"" +
         relay +
         "\"\n"
         "rendezvous-servers = \"rs-ny.rustdesk.com,rs-sg.rustdesk.com,rs-cn.rustdesk.com\"\n"
         "verification-method = \"use-permanent-password\"\n";
}
const std::string kOldSettingsInRustDesk = Rewritten(
    "rustdesk.example.com:21116", "Ga8sZl1IuN2nUx6IeMv7QjZh1NlVu6RvGr1TmCk1Qc4=", "rustdesk.example.com:21117");
const std::string kNewSettingsInRustDesk =
    Rewritten("new.example.com:21116", "TmV3S2V5T2ZUaGVPcmdhbmlzYXRpb25zU2VydmVyMDA=", "new.example.com:21117");

// RustDesk's processes as `ps` shows their users and arguments, sorted.
const std::string kBothJobsRun =
    "admin /Applications/RustDesk.app/Contents/MacOS/RustDesk --server\n"
    "root /Applications/RustDesk.app/Contents/MacOS/RustDesk --service\n";

const std::string kInstalledAndStarted =
    "[T] info: Vantrell.SettingsStep[0]\n"
    "      RustDesk's service is installed and started\n";
const std::string kIdEntry =
    "[T] info: Vantrell.SettingsStep[0]\n"
    "      RustDesk ID: " +
    kId + "\n";

// Shell functions of the command's scripts. `running NAME` writes RustDesk's processes (user and
// arguments) to the log NAME, `pids NAME` their ids and arguments; `look` does both some seconds
// after a run, when RustDesk has written its settings back a few times; `settled` waits until a
// booted Mac's service runs and notes its processes; `loaded UID` writes whether launchd has the
// daemon and the agent of gui/UID loaded.
const std::string kLook =
    "tool=/opt/vantrell/vantrell\n"
    "running() { ps -C RustDesk -o user=,args= | awk '{$1=$1; print}' | sort > /var/log/simulated-mac/$1; }\n"
    "pids() { ps -C RustDesk -o pid=,args= | awk '{$1=$1; print}' | sort -k2 > /var/log/simulated-mac/$1; }\n"
    "look() { sleep 15; running after; pids pids-after; }\n"
    "settled() { sleep 6; pids pids-before; }\n"
    "loaded() {\n"
    "  for target in system/com.carriez.RustDesk_service gui/$1/com.carriez.RustDesk_server; do\n"
    "    launchctl print $target > /dev/null 2>&1; echo \"$target $?\"\n"
    "  done > /var/log/simulated-mac/loaded\n"
    "}\n";

class Service : public ::testing::Test {
 protected:
  // Runs the script (bash, after kLook) in the simulated Mac with the console's user and USER (admin
  // unless a test says otherwise), with the settings file when one is set.
  RunResult Run(const std::string& script, std::vector<std::string> options = {}) const {
    if (!config_.empty()) {
      WriteFile((work_ / "config.json").string(), config_);
      options.insert(options.end(), {"--config", (work_ / "config.json").string()});
    }
    options.insert(options.begin(), {"--console", console_, "--user", user_});
    return Testing::RunInSimulatedMac(state_.string(), options, {"/bin/bash", "-c", kLook + script});
  }

  // A Mac where a root run installed RustDesk and its service with the built-in settings; the next
  // sandbox boots with both jobs loaded.
  void InstallService() {
    const RunResult run = Run("$tool --install-service true");
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    ASSERT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin + kInstalledAndStarted + kIdEntry);
  }

  // The test image's bundle in /Applications, owned by the account.
  void InstallBundle(const std::string& owner) const {
    fs::create_directories(Mac("/Applications"));
    const std::string command = "tar -xf '" + std::string(VANTRELL_TEST_IMAGE_PATH) + "' -C '" +
                                Mac("/Applications").string() + "' && chown -R " + owner + " '" +
                                Mac("/Applications/RustDesk.app").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::string Log(const std::string& name) const { return ReadFile((state_ / "log" / name).string()); }
  std::string Settings(const std::string& path) const { return ReadFile(Mac(path).string()); }

  // The property list as JSON, its keys sorted, as Python's plistlib reads it.
  std::string ListAsJson(const std::string& path) const {
    return Testing::RunChild("/usr/bin/python3",
                             {"-c",
                              "import json, plistlib, sys; "
                              "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), sort_keys=True, indent=1))",
                              Mac(path).string()})
        .standardOutput;
  }

  void ExpectRootsPlainFile(const std::string& path, mode_t mode) const {
    struct stat status {};
    ASSERT_EQ(::lstat(Mac(path).c_str(), &status), 0) << path;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << path;
    EXPECT_EQ(status.st_nlink, 1u) << path;
    EXPECT_EQ(status.st_uid, 0u) << path;
    EXPECT_EQ(status.st_gid, 0u) << path;
    EXPECT_EQ(status.st_mode & 07777, mode) << path;
  }

  void ExpectBothListsInstalled() const {
    ExpectRootsPlainFile(kDaemonList, 0644);
    ExpectRootsPlainFile(kAgentList, 0644);
    EXPECT_EQ(ListAsJson(kDaemonList),
              "{\n"
              " \"KeepAlive\": true,\n"
              " \"Label\": \"com.carriez.RustDesk_service\",\n"
              " \"ProgramArguments\": [\n"
              "  \"/bin/sh\",\n"
              "  \"-c\",\n"
              "  \"sleep 3; if pgrep -f '/Applications/RustDesk.app/Contents/MacOS/RustDesk --server' > /dev/null; "
              "then /Applications/RustDesk.app/Contents/MacOS/RustDesk --service; fi\"\n"
              " ],\n"
              " \"RunAtLoad\": true,\n"
              " \"ThrottleInterval\": 1,\n"
              " \"WorkingDirectory\": \"/Applications/RustDesk.app/Contents/MacOS/\"\n"
              "}\n");
    EXPECT_EQ(ListAsJson(kAgentList),
              "{\n"
              " \"KeepAlive\": {\n"
              "  \"AfterInitialDemand\": false,\n"
              "  \"SuccessfulExit\": false\n"
              " },\n"
              " \"Label\": \"com.carriez.RustDesk_server\",\n"
              " \"LimitLoadToSessionType\": [\n"
              "  \"LoginWindow\",\n"
              "  \"Aqua\"\n"
              " ],\n"
              " \"ProgramArguments\": [\n"
              "  \"/Applications/RustDesk.app/Contents/MacOS/RustDesk\",\n"
              "  \"--server\"\n"
              " ],\n"
              " \"RunAtLoad\": true,\n"
              " \"ThrottleInterval\": 1,\n"
              " \"WorkingDirectory\": \"/Applications/RustDesk.app/Contents/MacOS/\"\n"
              "}\n");
  }

  Testing::TemporaryDirectory temporary_;
  fs::path work_ = temporary_.Path();
  fs::path state_ = work_ / "mac";
  std::string console_ = "admin";
  std::string user_ = "admin";
  std::string config_;
};

// A fresh Mac, admin at the console: one command installs RustDesk and its service, both jobs run,
// the ID is logged, and the settings hold once RustDesk has written them back from memory.
TEST_F(Service, AFreshMacGetsTheServiceInstalledAndStarted) {
  const RunResult run = Run("$tool --install-service true; status=$?; look; exit $status");

  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin + kInstalledAndStarted + kIdEntry);
  EXPECT_EQ(run.status, 0) << run.errors;
  ExpectBothListsInstalled();
  EXPECT_EQ(Log("after"), kBothJobsRun);
  EXPECT_EQ(Settings(kRootsSettings), kOldSettingsInRustDesk);
  EXPECT_EQ(Settings(kAdminsSettings), kOldSettingsInRustDesk);
  // "--get-id" ran as root in root's own home, where it keeps root's ID, and left nothing of root's
  // in admin's folder.
  const std::string identity =
      ReadFile(Mac("/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk.toml").string());
  EXPECT_TRUE(identity.starts_with("id = \"" + kId + "\"\n")) << identity;
  for (const auto& entry : fs::directory_iterator(Mac(kAdminsSettings).parent_path())) {
    struct stat status {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 501u) << entry.path();
  }
}

// The service runs with the old settings: a root run restarts it, and the new settings hold; a run
// with the same settings restarts nothing; a run that installs a new bundle restarts the jobs, which
// then run the new executable.
TEST_F(Service, NewSettingsHoldWhileTheServiceRunsAndNothingElseRestartsIt) {
  InstallService();
  config_ = kNewServer;

  const RunResult changed = Run("settled; $tool --force-install false; status=$?; look; exit $status");

  EXPECT_EQ(changed.output, kInstallSkipped + kConfigUpdatedForAdmin + kIdEntry);
  EXPECT_EQ(changed.status, 0) << changed.errors;
  EXPECT_EQ(Log("after"), kBothJobsRun);
  EXPECT_EQ(Settings(kRootsSettings), kNewSettingsInRustDesk);
  EXPECT_EQ(Settings(kAdminsSettings), kNewSettingsInRustDesk);
  EXPECT_NE(Log("pids-after"), Log("pids-before"));

  const RunResult same = Run("settled; $tool --force-install false; status=$?; look; exit $status");

  EXPECT_EQ(same.output, kInstallSkipped + kConfigUpdatedForAdmin + kIdEntry);
  EXPECT_EQ(same.status, 0) << same.errors;
  EXPECT_EQ(Log("pids-after"), Log("pids-before"));
  EXPECT_EQ(Settings(kAdminsSettings), kNewSettingsInRustDesk);

  const RunResult reinstalled =
      Run("settled; $tool; status=$?; look\n"
          "for pid in $(pgrep -x RustDesk); do readlink /proc/$pid/exe; done | sort -u > /var/log/simulated-mac/exe\n"
          "exit $status");

  EXPECT_EQ(reinstalled.output, kInstallForced + kConfigUpdatedForAdmin + kIdEntry);
  EXPECT_EQ(reinstalled.status, 0) << reinstalled.errors;
  EXPECT_EQ(Log("after"), kBothJobsRun);
  EXPECT_NE(Log("pids-after"), Log("pids-before"));
  EXPECT_EQ(Log("exe"), kRustDesk + "\n");
}

// A run stopped between the bootout of the jobs and their bootstrap: killed (SIGKILL), it leaves
// them unloaded, and the next run loads them; stopped by SIGTERM, it puts them back itself and ends
// with 143. The slow-write preload holds the run in its first write of the settings, which comes
// after the bootout.
TEST_F(Service, ARunStoppedWhileTheJobsAreBootedOutLeavesTheServiceRunning) {
  InstallService();
  config_ = kNewServer;
  const std::string stopped =
      "settled\n"
      "$tool --force-install false > /var/log/simulated-mac/stopped-output & stopped=$!\n"
      "while ! [ -e /run/writing ]; do sleep 0.05; done\n"
      "launchctl print system/com.carriez.RustDesk_service > /dev/null 2>&1; echo \"held: $?\" > "
      "/var/log/simulated-mac/held\n"
      "kill -$SIGNAL $stopped; sleep 0.5; touch /run/writing.go\n"
      "wait $stopped; echo \"stopped: $?\" >> /var/log/simulated-mac/held\n"
      "running between\n";
  const std::vector<std::string> slowWrite = {"--preload", VANTRELL_SLOW_CONFIG_WRITE_PATH, "--env",
                                              "SIMULATED_MAC_SLOW_WRITE=/run/writing"};

  const RunResult killed = Run("SIGNAL=KILL\n" + stopped +
                                   "env -u SIMULATED_MAC_SLOW_WRITE $tool --force-install false; status=$?; look; "
                                   "exit $status",
                               slowWrite);

  EXPECT_EQ(Log("held"), "held: 113\nstopped: 137\n");
  EXPECT_EQ(Log("between"), "");
  EXPECT_EQ(killed.output, kInstallSkipped + kConfigUpdatedForAdmin + kIdEntry);
  EXPECT_EQ(killed.status, 0) << killed.errors;
  EXPECT_EQ(Log("after"), kBothJobsRun);
  EXPECT_EQ(Settings(kRootsSettings), kNewSettingsInRustDesk);
  EXPECT_EQ(Settings(kAdminsSettings), kNewSettingsInRustDesk);

  // Back to the built-in settings. The stop lets root's copy be written and begins no user's copy:
  // the agent, started again, takes root's settings from the service.
  config_.clear();
  const RunResult terminated = Run("SIGNAL=TERM\n" + stopped + "look", slowWrite);

  EXPECT_EQ(Log("held"), "held: 113\nstopped: 143\n");
  EXPECT_EQ(Testing::MaskTimestamps(Log("stopped-output")), kInstallSkipped + kRootConfigUpdated +
                                                                "[T] fail: Program[0]\n"
                                                                "      The run was stopped by SIGTERM\n");
  EXPECT_EQ(terminated.status, 0) << terminated.errors;
  EXPECT_EQ(Log("after"), kBothJobsRun);
  EXPECT_EQ(Settings(kRootsSettings), kOldSettingsInRustDesk);
  EXPECT_EQ(Settings(kAdminsSettings), kOldSettingsInRustDesk);
}

// At the login window nobody's session can take the agent: the daemon is loaded and launchd starts
// the agent with the next login window. Where both run there (the agent as root, with root's
// settings, in a session no launchctl target reaches), root's new settings hold all the same.
TEST_F(Service, AtTheLoginWindowRootsSettingsHoldAndTheAgentIsLeftToLaunchd) {
  console_ = "root";
  user_ = "root";
  const std::string rootOnly = kRootConfigUpdated +
                               "[T] info: Vantrell.RustDeskConfigManager[0]\n"
                               "      USER is root and nobody is logged in; only root's settings were written\n";
  const RunResult installed = Run("$tool --install-service true; status=$?; loaded 0; exit $status");

  EXPECT_EQ(installed.output, kNotInstalled + rootOnly + kInstalledAndStarted +
                                  "[T] info: Vantrell.SettingsStep[0]\n"
                                  "      Nobody is logged in: RustDesk starts with the next login window or login "
                                  "(until then its daemon starts every few seconds and ends)\n" +
                                  kIdEntry);
  EXPECT_EQ(installed.status, 0) << installed.errors;
  ExpectBothListsInstalled();
  EXPECT_EQ(Log("loaded"), "system/com.carriez.RustDesk_service 0\ngui/0/com.carriez.RustDesk_server 113\n");
  // The run asked launchd nothing of a gui domain.
  const std::string calls = Log("launchd.log");
  EXPECT_EQ(calls.substr(0, calls.find("launchctl print gui/0/")).find("gui/"), std::string::npos) << calls;

  config_ = kNewServer;
  const RunResult changed = Run("settled; $tool --force-install false; status=$?; look; exit $status");

  EXPECT_EQ(changed.output, kInstallSkipped + rootOnly + kIdEntry);
  EXPECT_EQ(changed.status, 0) << changed.errors;
  EXPECT_EQ(Log("after"),
            "root /Applications/RustDesk.app/Contents/MacOS/RustDesk --server\n"
            "root /Applications/RustDesk.app/Contents/MacOS/RustDesk --service\n");
  EXPECT_NE(Log("pids-after"), Log("pids-before"));
  EXPECT_EQ(Settings(kRootsSettings), kNewSettingsInRustDesk);
}

// A run that is not root's cannot install the service, and says so before anything else. Where the
// service runs, it writes the user's copy with a Warning that the service will replace it, which
// the agent does.
TEST_F(Service, ARunThatIsNotRootsLeavesTheServiceToRoot) {
  const std::string asAdmin = "setpriv --reuid=501 --regid=20 --init-groups --inh-caps=-all ";

  const RunResult refused = Run(asAdmin + "$tool --install-service true");

  EXPECT_EQ(refused.output,
            "[T] fail: Vantrell.App[0]\n"
            "      Installing RustDesk's service needs root\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(fs::exists(Mac("/Applications/RustDesk.app")));
  EXPECT_FALSE(fs::exists(Mac(kDaemonList)));

  InstallService();
  config_ = kNewServer;
  const RunResult warned = Run("settled; " + asAdmin + "$tool --force-install false; status=$?; look; exit $status");

  const std::string before = Log("pids-before");
  const std::string agent = before.substr(0, before.find(' '));
  EXPECT_EQ(warned.output, kInstallSkipped +
                               "[T] warn: Vantrell.SettingsStep[0]\n"
                               "      RustDesk's service will replace these settings with the ones it runs with; run "
                               "this as root to change them\n"
                               "[T] info: Vantrell.RustDeskConfigManager[0]\n"
                               "      Config file " +
                               kAdminsSettings +
                               " updated!\n"
                               "[T] warn: Vantrell.App[0]\n"
                               "      RustDesk is running (process ids " +
                               agent + "); it must be quit and started again to use the new settings\n");
  EXPECT_EQ(warned.status, 0) << warned.errors;
  EXPECT_EQ(Log("pids-after"), before);
  EXPECT_EQ(Settings(kAdminsSettings), kOldSettingsInRustDesk);
}

// A bundle that a user owns gets no service, and is never run as root, not even for the ID.
TEST_F(Service, ABundleOfAUsersGetsNoService) {
  InstallBundle("501:20");
  WriteFile(Mac(kRustDesk).string(), "#!/bin/sh\necho \"$(id -u) $*\" >> /var/log/simulated-mac/ran\n", 0755);
  ASSERT_EQ(::chown(Mac(kRustDesk).c_str(), 501, 20), 0);

  const RunResult run = Run("$tool --force-install false --install-service true");

  EXPECT_EQ(run.output, kInstallSkipped +
                            "[T] fail: Vantrell.SettingsStep[0]\n"
                            "      RustDesk's service was not installed: launchd would run /Applications/RustDesk.app "
                            "as root, and root alone must be able to change it (/Applications/RustDesk.app belongs to "
                            "uid 501, not to root); --force-install true replaces it with a copy of root's\n" +
                            kConfigUpdatedForAdmin);
  EXPECT_EQ(run.status, 3) << run.errors;
  EXPECT_FALSE(fs::exists(Mac(kDaemonList)));
  EXPECT_FALSE(fs::exists(Mac(kAgentList)));
  EXPECT_FALSE(fs::exists(state_ / "log" / "ran")) << Log("ran");
}

// Whatever an account left at the property lists' names, a file of its own, a file anyone may
// write, or a link to a file elsewhere, is replaced by root's list; launchd would not load any of
// them, and the link's target stays as it was.
TEST_F(Service, PlantedPropertyListsAreReplaced) {
  struct Case {
    std::string name;
    unsigned mode;
    uid_t owner;
    bool link;
  };
  const Case cases[] = {
      {"a user's list", 0644, 501, false},
      {"a list anyone may write", 0666, 0, false},
      {"a link to a user's file", 0644, 501, true},
  };
  const std::string planted = "<plist version=\"1.0\"><dict><key>Label</key><string>planted</string></dict></plist>\n";
  for (const Case& c : cases) {
    fs::remove_all(state_);
    for (const std::string& list : {kDaemonList, kAgentList}) {
      const fs::path file = c.link ? Mac("/Users/admin/" + fs::path(list).filename().string()) : Mac(list);
      fs::create_directories(file.parent_path());
      WriteFile(file.string(), planted, c.mode);
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner == 0 ? 0 : 20), 0) << c.name;
      if (c.link) {
        fs::create_directories(Mac(list).parent_path());
        fs::create_symlink(file, Mac(list));
      }
    }

    const RunResult run = Run("$tool --install-service true; status=$?; loaded 501; exit $status");

    EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin + kInstalledAndStarted + kIdEntry) << c.name;
    EXPECT_EQ(run.status, 0) << c.name << run.errors;
    ExpectBothListsInstalled();
    EXPECT_EQ(Log("loaded"), "system/com.carriez.RustDesk_service 0\ngui/501/com.carriez.RustDesk_server 0\n")
        << c.name;
    if (c.link) {
      EXPECT_EQ(ReadFile(Mac("/Users/admin/com.carriez.RustDesk_service.plist").string()), planted) << c.name;
    }
  }
}

// A launchctl that fails ends the service step with one Error a call, naming the call, and status 3;
// the settings are written all the same.
TEST_F(Service, AFailingLaunchctlGivesStatusThree) {
  WriteFile((work_ / "launchctl").string(),
            "#!/bin/sh\n"
            "if [ \"$1\" = bootstrap ]; then echo 'Bootstrap failed: 5: Input/output error' >&2; exit 5; fi\n"
            "exec /opt/simulated-mac/bin/launchctl \"$@\"\n",
            0755);

  const RunResult run =
      Run("$tool --install-service true", {"--stand-in", "/bin/launchctl=" + (work_ / "launchctl").string()});

  const std::string failure =
      "[T] fail: Vantrell.SettingsStep[0]\n"
      "      RustDesk's service could not be installed and started\n"
      "      Vantrell.VantrellException: launchctl bootstrap ";
  EXPECT_EQ(run.output, kNotInstalled + kConfigUpdatedForAdmin + failure + "system " + kDaemonList +
                            " failed: launchctl returned exit code 5: Bootstrap failed: 5: Input/output error\n" +
                            failure + "gui/501 " + kAgentList +
                            " failed: launchctl returned exit code 5: Bootstrap failed: 5: Input/output error\n");
  EXPECT_EQ(run.status, 3) << run.errors;
  EXPECT_EQ(Settings(kAdminsSettings), Settings(kRootsSettings));
}

#else

TEST(Service, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

// The simulated Mac's launchd, its /bin/launchctl and the test image's RustDesk behave as a Mac's do
// where the tool relies on them (scripts/simulated-mac, tests/e2e/simulated-mac/): a model kinder
// than a Mac would let the tool's faults pass.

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
using Testing::ReadFile;
using Testing::RunResult;
using Testing::WriteFile;

#if VANTRELL_SIMULATED_MAC

// A property list of a job with this label, program arguments and more keys.
std::string PropertyList(const std::string& label, const std::vector<std::string>& arguments, const std::string& keys) {
  std::string array;
  for (const std::string& argument : arguments) {
    array += "<string>" + argument + "</string>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
         "</string><key>ProgramArguments</key><array>" + array + "</array>" + keys + "</dict></plist>\n";
}

// A job whose shell writes a line to /tmp/<label> at each start, then runs `then`.
std::string ShellJob(const std::string& label, const std::string& then, const std::string& keys) {
  return PropertyList(
      label, {"/bin/sh", "-c", "echo \"$(id -u) $PWD $HOME $XPC_SERVICE_NAME\" &gt;&gt; /tmp/" + label + "; " + then},
      keys);
}

class SimulatedServices : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& options, const std::string& script) const {
    return Testing::RunInSimulatedMac(state_.string(), options, {"/bin/bash", "-c", script});
  }

  fs::path Mac(const std::string& path) const { return state_ / fs::path(path).relative_path(); }
  std::string Log(const std::string& name) const { return ReadFile((state_ / "log" / name).string()); }
  std::string Started(const std::string& label) const { return ReadFile(Mac("/tmp/" + label).string()); }

  // Writes a file of the simulated Mac, owned by root unless said otherwise.
  void Plant(const std::string& path, const std::string& text, unsigned mode = 0644, uid_t owner = 0) const {
    fs::create_directories(Mac(path).parent_path());
    WriteFile(Mac(path).string(), text, mode);
    ASSERT_EQ(::chown(Mac(path).c_str(), owner, owner == 0 ? 0 : 20), 0) << path;
  }

  // The test image's bundle in /Applications, as an installation leaves it.
  void InstallBundle() const { ASSERT_TRUE(Testing::UnpackTestBundle(Mac("/Applications"))); }

  Testing::TemporaryDirectory temporary_;
  fs::path state_ = fs::path(temporary_.Path()) / "mac";
};

// Each refusal with launchctl's own exit status and words; only root changes the system domain, and
// only the console's user has a gui domain.
TEST_F(SimulatedServices, LaunchctlRefusesWhatLaunchdRefuses) {
  const std::string job = ShellJob("com.example.job", "sleep 600", "<key>RunAtLoad</key><true/>");
  // Outside /Library/LaunchDaemons, which the start loads.
  Plant("/var/root/jobs/com.example.job.plist", job);
  Plant("/var/root/jobs/users.plist", job, 0644, 501);
  Plant("/var/root/jobs/writable.plist", job, 0664);
  Plant("/var/root/jobs/broken.plist", "<plist><dict><key>Label</key>");
  Plant("/var/root/jobs/unlabelled.plist", PropertyList("", {"/bin/true"}, ""));
  const std::string script =
      "try() { \"$@\" 2>&1; echo \"= $?\"; }\n"
      "job=/var/root/jobs/com.example.job.plist\n"
      "try launchctl print system/com.example.job\n"
      "try launchctl bootout system/com.example.job\n"
      "try launchctl bootout system \"$job\"\n"
      "for list in users writable broken unlabelled missing; do\n"
      "  try launchctl bootstrap system /var/root/jobs/$list.plist\n"
      "done\n"
      "try launchctl bootstrap gui/502 \"$job\"\n"
      "try launchctl bootstrap gui/0 \"$job\"\n"
      "try launchctl print gui/502/com.example.job\n"
      "try setpriv --reuid=501 --regid=20 --init-groups launchctl bootstrap system \"$job\"\n"
      "try launchctl disable system/com.example.job\n"
      "try launchctl bootstrap system \"$job\"\n"
      "try launchctl enable system/com.example.job\n"
      "try launchctl bootstrap system \"$job\"\n"
      "try launchctl bootstrap system \"$job\"\n"
      "try launchctl kickstart -k system/com.example.job\n"
      "try launchctl print login/100008/com.example.job\n";

  const RunResult run = Run({"--console", "admin"}, script);

  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output,
            "Could not find service \"com.example.job\" in domain for system\n= 113\n"
            "Boot-out failed: 113: Could not find specified service\n= 113\n"
            "Boot-out failed: 5: Input/output error\n= 5\n"
            "Bootstrap failed: 122: Path had bad ownership/permissions\n= 122\n"
            "Bootstrap failed: 122: Path had bad ownership/permissions\n= 122\n"
            "Bootstrap failed: 5: Input/output error\n= 5\n"
            "Bootstrap failed: 5: Input/output error\n= 5\n"
            "Bootstrap failed: 5: Input/output error\n= 5\n"
            "Bootstrap failed: 125: Domain does not support specified action\n= 125\n"
            "Bootstrap failed: 125: Domain does not support specified action\n= 125\n"
            "Bad request.\nCould not find domain for user gui: 502\n= 113\n"
            "Bootstrap failed: 1: Operation not permitted\n"
            "Try re-running the command as root for richer errors.\n= 1\n"
            "= 0\n"
            "Bootstrap failed: 119: Service is disabled\n= 119\n"
            "= 0\n"
            "= 0\n"
            "Bootstrap failed: 5: Input/output error\n= 5\n"
            "launchctl: the simulated Mac does not simulate \"kickstart\"\n= 1\n"
            "Could not find specified domain\n= 112\n");
  EXPECT_EQ(Started("com.example.job"), "0 / /var/root com.example.job\n");
}

// A service disabled in one run stays disabled in the next: its daemon is not loaded at the start,
// and the state shows in print-disabled. Loaded daemons run as root, the console user's agents as
// that user; an agent limited to the login window is left out of an Aqua session. At the end the
// Mac shuts down: launchd stops its jobs with SIGTERM.
TEST_F(SimulatedServices, TheStartLoadsWhatIsEnabledAndTheDisabledStateLasts) {
  const std::string keys = "<key>RunAtLoad</key><true/><key>WorkingDirectory</key><string>/Applications</string>";
  Plant(
      "/Library/LaunchDaemons/com.example.daemon.plist",
      ShellJob("com.example.daemon",
               "trap 'echo stopped &gt;&gt; /tmp/com.example.daemon; exit 0' TERM; while :; do sleep 0.1; done", keys));
  Plant("/Library/LaunchDaemons/com.example.off.plist", ShellJob("com.example.off", "sleep 600", keys));
  Plant("/Library/LaunchAgents/com.example.agent.plist", ShellJob("com.example.agent", "sleep 600", keys));
  Plant("/Library/LaunchAgents/com.example.login.plist",
        ShellJob("com.example.login", "sleep 600",
                 keys + "<key>LimitLoadToSessionType</key><string>LoginWindow</string>"));
  ASSERT_EQ(Run({"--console", "admin"}, "launchctl disable system/com.example.off").status, 0);
  // That first start ran all but the login window's agent.
  for (const char* label : {"com.example.daemon", "com.example.off", "com.example.agent"}) {
    ASSERT_TRUE(fs::remove(Mac(std::string("/tmp/") + label))) << label;
  }

  const RunResult run = Run({"--console", "admin"},
                            "sleep 1\n"
                            "launchctl print-disabled system\n"
                            "for target in system/com.example.daemon system/com.example.off "
                            "gui/501/com.example.agent gui/501/com.example.login; do\n"
                            "  launchctl print $target 2>&1 | grep -E '^[a-zA-Z}]|state ='; echo \"= $?\"\n"
                            "done\n");

  EXPECT_EQ(run.output,
            "disabled services = {\n\t\"com.example.off\" => disabled\n}\n"
            "system/com.example.daemon = {\n\tstate = running\n}\n= 0\n"
            "Could not find service \"com.example.off\" in domain for system\n= 0\n"
            "gui/501/com.example.agent = {\n\tstate = running\n}\n= 0\n"
            "Could not find service \"com.example.login\" in domain for user gui: 501\n= 0\n");
  EXPECT_EQ(Started("com.example.daemon"), "0 /Applications /var/root com.example.daemon\nstopped\n");
  EXPECT_EQ(Started("com.example.agent"), "501 /Applications /Users/admin com.example.agent\n");
  EXPECT_FALSE(fs::exists(Mac("/tmp/com.example.off")));
  EXPECT_FALSE(fs::exists(Mac("/tmp/com.example.login")));
}

// KeepAlive restarts a job that ends, never sooner than ThrottleInterval after its last start.
// bootout answers at once and sends SIGTERM; the service stays loaded, and refuses a bootstrap,
// until its process has ended, and then the rest of its process group is killed.
TEST_F(SimulatedServices, KeptAliveJobsRestartAndBootoutStopsThemAsLaunchdDoes) {
  Plant("/Library/LaunchDaemons/com.example.short.plist",
        ShellJob("com.example.short", "exit 3",
                 "<key>KeepAlive</key><true/><key>ThrottleInterval</key><integer>3</integer>"));
  Plant("/Library/LaunchDaemons/com.example.slow.plist",
        ShellJob("com.example.slow",
                 "sleep 600 &amp; echo $! &gt; /run/slow-child; trap 'sleep 1; exit 0' TERM; "
                 "while :; do sleep 0.1; done",
                 "<key>RunAtLoad</key><true/>"));
  const std::string script =
      "sleep 7.5\n"
      "launchctl bootout system/com.example.short\n"
      "launchctl bootout system/com.example.slow; echo \"bootout $?\"\n"
      "launchctl print system/com.example.slow > /dev/null; echo \"print $?\"\n"
      "launchctl bootstrap system /Library/LaunchDaemons/com.example.slow.plist 2>&1; echo \"= $?\"\n"
      "sleep 1.5\n"
      "launchctl print system/com.example.slow 2>&1; echo \"= $?\"\n"
      "kill -0 \"$(cat /run/slow-child)\" 2>/dev/null || echo 'its child is gone'\n";

  const RunResult run = Run({}, script);

  EXPECT_EQ(run.output,
            "bootout 0\nprint 0\n"
            "Bootstrap failed: 37: Operation already in progress\n= 37\n"
            "Could not find service \"com.example.slow\" in domain for system\n= 113\n"
            "its child is gone\n");
  // Started at 0, 3 and 6 seconds.
  EXPECT_EQ(Started("com.example.short"),
            "0 / /var/root com.example.short\n0 / /var/root com.example.short\n0 / /var/root com.example.short\n");
}

const std::string kRustDesk = "/Applications/RustDesk.app/Contents/MacOS/RustDesk";
const std::string kPreferences = "/Library/Preferences/com.carriez.RustDesk";
const std::string kAdminsFolder = "/Users/admin" + kPreferences;
const std::string kRootsFolder = "/var/root" + kPreferences;
// The settings as the tool writes them.
const std::string kWrittenSettings =
    "rendezvous_server = 'new.example.com:21116'\r\nnat_type = 1\r\nserial = 3\r\n\r\n[options]\r\n"
    "key = 'new\\key'\r\ncustom-rendezvous-server = 'new.example.com:21116'";
// The same settings as RustDesk writes them back.
const std::string kRewrittenSettings =
    "rendezvous_server = \"new.example.com:21116\"\n"
    "nat_type = 2\n"
    "serial = 3\n"
    "unlock_pin = \"\"\n"
    "trusted_devices = \"\"\n"
    "\n"
    "[options]\n"
    "custom-rendezvous-server = \"new.example.com:21116\"\n"
    "key = \"new\\\\key\"\n";
const std::string kOldSettings = "[options]\nkey = 'old'\n";
const std::string kOldSettingsRewritten =
    "rendezvous_server = \"\"\nnat_type = 2\nserial = 0\nunlock_pin = \"\"\ntrusted_devices = \"\"\n\n"
    "[options]\nkey = \"old\"\n";
// RustDesk's own jobs, as RustDesk 1.2.7 lays them out.
const std::string kDaemon = PropertyList(
    "com.carriez.RustDesk_service",
    {"/bin/sh", "-c",
     "sleep 3; if pgrep -f '" + kRustDesk + " --server' &gt; /dev/null; then " + kRustDesk + " --service; fi"},
    "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/><key>ThrottleInterval</key><integer>1</integer>"
    "<key>WorkingDirectory</key><string>/Applications/RustDesk.app/Contents/MacOS/</string>");
const std::string kAgent =
    PropertyList("com.carriez.RustDesk_server", {kRustDesk, "--server"},
                 "<key>LimitLoadToSessionType</key><array><string>LoginWindow</string><string>Aqua</string></array>"
                 "<key>RunAtLoad</key><true/><key>KeepAlive</key><dict><key>SuccessfulExit</key><false/>"
                 "<key>AfterInitialDemand</key><false/></dict><key>ThrottleInterval</key><integer>1</integer>"
                 "<key>WorkingDirectory</key><string>/Applications/RustDesk.app/Contents/MacOS/</string>");

// The agent reads its settings once and writes them back from memory, so a file written under it
// does not survive; the service ends unless an agent runs; "--get-id" run by root writes root's
// identity.
TEST_F(SimulatedServices, RustDeskKeepsItsSettingsInMemory) {
  InstallBundle();
  Plant(kAdminsFolder + "/RustDesk2.toml", kWrittenSettings, 0640, 501);
  Plant("/Library/LaunchAgents/com.carriez.RustDesk_server.plist", kAgent);
  const std::string script =
      "sleep 1\n"
      "printf \"" +
      kOldSettings + "\" > " + kAdminsFolder +
      "/RustDesk2.toml\n"
      "sleep 3\n"
      "cp " +
      kAdminsFolder +
      "/RustDesk2.toml /var/log/simulated-mac/kept\n"
      "timeout 2 " +
      kRustDesk +
      " --service; echo \"service beside an agent: $?\"\n"
      "launchctl bootout gui/501/com.carriez.RustDesk_server; sleep 0.5\n" +
      kRustDesk + " --service; echo \"service without an agent: $?\"\n" + "env -u HOME " + kRustDesk +
      " --get-id; echo \"= $?\"\n";

  const RunResult run = Run({"--console", "admin"}, script);

  EXPECT_EQ(run.output, "service beside an agent: 124\nservice without an agent: 1\n394227479\n= 0\n");
  EXPECT_EQ(Log("kept"), kRewrittenSettings);
  const struct stat status = [&] {
    struct stat s {};
    ::lstat(Mac(kAdminsFolder + "/RustDesk2.toml").c_str(), &s);
    return s;
  }();
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, 501u);
  const std::string identity = ReadFile(Mac(kRootsFolder + "/RustDesk.toml").string());
  EXPECT_TRUE(identity.starts_with("id = \"394227479\"\n")) << identity;
  EXPECT_NE(identity.find("\nkey_pair = [["), std::string::npos) << identity;
}

// A user's agent takes root's settings from the service when root's RustDesk.toml holds an ID and
// a key pair, and keeps its own otherwise. At the login window the agent runs as root with root's
// files, and no launchctl target reaches its session.
TEST_F(SimulatedServices, TheAgentTakesRootsSettingsOnlyWhenRootHasAnIdentity) {
  struct Case {
    std::string name;
    std::string console;
    bool rootsIdentity;
    std::string usersFile;  // the user's file some seconds after the start
    std::string rootsFile;
    std::string output;
  };
  const std::string agentUser = "ps -o user= -C RustDesk --no-headers | sort | tr '\\n' ' '; echo\n";
  const std::string noSession = "Bad request.\nCould not find domain for user gui: 0\n= 113\n";
  const Case cases[] = {
      {"root has an identity", "admin", true, kRewrittenSettings, kRewrittenSettings, "admin root \n" + noSession},
      {"root has none", "admin", false, kOldSettingsRewritten, kRewrittenSettings, "admin root \n" + noSession},
      {"the login window", "root", true, "", kRewrittenSettings, "root root \n" + noSession},
  };
  for (const Case& c : cases) {
    fs::remove_all(state_);
    InstallBundle();
    Plant(kRootsFolder + "/RustDesk2.toml", kWrittenSettings, 0600);
    if (c.rootsIdentity) {
      ASSERT_EQ(Run({}, "HOME=/var/root " + kRustDesk + " --get-id").status, 0) << c.name;
    }
    if (c.console != "root") {
      Plant(kAdminsFolder + "/RustDesk2.toml", kOldSettings, 0600, 501);
    }
    Plant("/Library/LaunchDaemons/com.carriez.RustDesk_service.plist", kDaemon);
    Plant("/Library/LaunchAgents/com.carriez.RustDesk_server.plist", kAgent);

    const RunResult run =
        Run({"--console", c.console},
            "sleep 7\n" + agentUser + "launchctl print gui/0/com.carriez.RustDesk_server 2>&1; echo \"= $?\"\n");

    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(ReadFile(Mac(kRootsFolder + "/RustDesk2.toml").string()), c.rootsFile) << c.name;
    EXPECT_EQ(fs::exists(Mac(kAdminsFolder + "/RustDesk2.toml")), !c.usersFile.empty()) << c.name;
    if (!c.usersFile.empty()) {
      EXPECT_EQ(ReadFile(Mac(kAdminsFolder + "/RustDesk2.toml").string()), c.usersFile) << c.name;
    }
  }
}

#else

TEST(SimulatedServices, NeedsLinux) { GTEST_SKIP() << "the simulated Mac needs bubblewrap (Linux)"; }

#endif

}  // namespace
}  // namespace Vantrell

#include "run/settings_step.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "process/process_list.h"
#include "support/child_process.h"
#include "support/expected_client_config.h"
#include "support/local_https_server.h"
#include "support/signal_when.h"
#include "system/stop_request.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

const RustDeskConfig kOldSettings{
    .Host = "old.example.org:21116", .Key = "Old=", .RelayServer = "old.example.org:21117"};
const RustDeskConfig kNewSettings{
    .Host = "new.example.org:21116", .Key = "New=", .RelayServer = "new.example.org:21117"};
const std::string kDaemon = "system/com.carriez.RustDesk_service";
const std::string kAgent = "gui/502/com.carriez.RustDesk_server";

std::string Entry(const std::string& label, const std::string& category, const std::string& message) {
  return "[2025-03-14 09:26:53] " + label + ": Vantrell." + category + "[0]\n      " + message + "\n";
}

// A Mac in a temporary folder: RustDesk.app (root's, its executable the idle program, which also
// answers --get-id), the two LaunchDaemons and LaunchAgents folders, root's home and alice's (502)
// with her at the console, and the stand-in launchctl, which starts the jobs' processes.
class SettingsStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the service's steps are root's";
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("USER", "alice", 1);
    fs::permissions(Root(), fs::perms(0755));
    fs::create_directories(Executable().parent_path());
    fs::copy_file(VANTRELL_IDLE_PROGRAM_PATH, Executable());
    for (const char* folder : {"/Applications", "/Applications/RustDesk.app", "/Applications/RustDesk.app/Contents",
                               "/Applications/RustDesk.app/Contents/MacOS", "/LaunchDaemons", "/LaunchAgents",
                               "/launchd/loaded", "/launchd/disabled", "/launchd/fail"}) {
      fs::create_directories(Root() + folder);
      fs::permissions(Root() + folder, fs::perms(0755));
    }
    fs::copy_file(VANTRELL_SOURCE_DIR "/tests/support/programs/launchctl", Root() + "/launchctl");
    WriteFile(Root() + "/launchd/executable", Executable().string());
    WriteFile(Root() + "/launchd/calls", "");
    fs::create_directories(Root() + "/var/root");
    fs::create_directories(Root() + "/Users/alice/Library/Preferences");
    ASSERT_EQ(::chown((Root() + "/Users/alice").c_str(), 502, 20), 0);
    layout_ = ServiceLayout{
        .applicationsFolder = Root() + "/Applications",
        .launchDaemonsFolder = Root() + "/LaunchDaemons",
        .launchAgentsFolder = Root() + "/LaunchAgents",
        .launchctl = Root() + "/launchctl",
        .launchctlLimit = std::chrono::seconds(5),
        .lockLimit = std::chrono::seconds(1),
        .jobEndLimit = std::chrono::seconds(3),
        .agentStopLimit = std::chrono::seconds(1),
        .idLimit = std::chrono::seconds(2),
        .idCallLimit = std::chrono::seconds(1),
        .idInterval = std::chrono::milliseconds(100),
    };
  }

  void TearDown() override {
    for (const ProcessDetails& process : ProcessesOf(Executable().string())) {
      ::kill(process.pid, SIGKILL);
    }
  }

  std::string Root() const { return folder_.Path(); }
  fs::path Executable() const { return Root() + "/Applications/RustDesk.app/Contents/MacOS/RustDesk"; }
  std::string DaemonList() const { return Root() + "/LaunchDaemons/com.carriez.RustDesk_service.plist"; }
  std::string AgentList() const { return Root() + "/LaunchAgents/com.carriez.RustDesk_server.plist"; }
  std::string RootCopy() const { return Root() + "/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"; }
  std::string UserCopy() const {
    return Root() + "/Users/alice/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml";
  }

  std::optional<Account> AccountNamed(const std::string& name) const {
    if (name == "root") {
      return Account{"root", 0, 0, Root() + "/var/root"};
    }
    if (name == "alice") {
      return Account{"alice", 502, 20, Root() + "/Users/alice"};
    }
    return std::nullopt;
  }

  // Runs the step as a run with these settings would, and hands back its whole log.
  std::string Run(const RustDeskConfig& settings, bool installService, bool installed = false) {
    const std::string logPath = Root() + "/log";
    const int descriptor = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    {
      LoggingFacility logging(LoggingOptions{
          .minimumLevel = LogLevel::Information,
          .outputDescriptor = descriptor,
          .colours = false,
          .clock = [] { return std::chrono::system_clock::from_time_t(1741944413); },
      });
      ProcessAsyncHelper runner(logging.GetLogger("Vantrell.ProcessAsyncHelper"));
      RustDeskConfigManager configManager(
          logging.GetLogger("Vantrell.RustDeskConfigManager"),
          ConfigLayout{
              .settingsFolder = Root(),
              .settingsCheckedBelow = Root(),
              .accounts = AccountLookups{
                  .named = [this](const std::string& name) { return AccountNamed(name); },
                  .withId = [this](uid_t uid) { return AccountNamed(uid == 0 ? "root" : "alice"); },
                  .atConsole = [this] { return console_ ? AccountNamed(*console_) : std::nullopt; },
              },
          });
      RustDeskService service(logging.GetLogger("Vantrell.RustDeskService"), runner, layout_);
      SettingsStep step(logging.GetLogger("Vantrell.SettingsStep"), configManager, service);
      failure_.clear();
      try {
        outcome_ = step.Run(settings, installService, installed);
      } catch (...) {
        failure_ = FailureText(std::current_exception());
      }
      logging.ShutDown();
    }
    ::close(descriptor);
    return ReadFile(logPath);
  }

  // The stand-in launchctl's calls since the last look.
  std::string Calls() const {
    const std::string calls = ReadFile(Root() + "/launchd/calls");
    WriteFile(Root() + "/launchd/calls", "");
    return calls;
  }

  void Launchctl(const std::vector<std::string>& arguments) const {
    ASSERT_EQ(Testing::RunChild(layout_.launchctl, arguments).exitStatus, 0);
  }

  bool Loaded(const std::string& target) const { return fs::exists(Root() + "/launchd/loaded/" + target); }
  void FailNext(const std::string& verb, const std::string& answer) const {
    WriteFile(Root() + "/launchd/fail/" + verb, answer);
  }

  // The Mac after an earlier run: the service installed and running with the old settings.
  void ServiceRunsWithOldSettings() {
    Run(kOldSettings, true);
    ASSERT_EQ(failure_, "");
    ASSERT_FALSE(outcome_.serviceFailed);
    Calls();
  }

  // RustDesk's processes of the job's user and argument, once there are as many as expected (a job
  // that launchctl started may not have reached its executable yet), or after 5 s.
  std::vector<pid_t> Processes(uid_t user, const std::string& argument, std::size_t expected = 1) const {
    std::vector<pid_t> found;
    for (int attempt = 0; attempt < 500; ++attempt) {
      found.clear();
      for (const ProcessDetails& process : ProcessesOf(Executable().string())) {
        if (process.user == user && process.arguments.size() == 2 && process.arguments[1] == argument) {
          found.push_back(process.pid);
        }
      }
      if (found.size() == expected) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }

  std::string Updated(const std::string& file) const {
    return Entry("info", "RustDeskConfigManager", "Config file " + file + " updated!");
  }

  Testing::TemporaryDirectory folder_;
  ServiceLayout layout_;
  std::optional<std::string> console_ = "alice";
  SettingsOutcome outcome_;
  std::string failure_;
};

TEST_F(SettingsStepTest, AFreshMacGetsTheServiceInstalledStartedAndItsId) {
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  const std::string log = Run(kNewSettings, true);
  EXPECT_EQ(log, Updated(RootCopy()) + Updated(UserCopy()) +
                     Entry("info", "SettingsStep", "RustDesk's service is installed and started") +
                     Entry("info", "SettingsStep", "RustDesk ID: 123456789"));
  EXPECT_EQ(failure_, "");
  EXPECT_TRUE(outcome_.changed);
  EXPECT_FALSE(outcome_.serviceFailed);
  EXPECT_EQ(Calls(), "print " + kDaemon + "\nprint " + kAgent + "\nenable " + kDaemon + "\nenable " + kAgent +
                         "\nbootstrap system " + DaemonList() + "\nbootstrap gui/502 " + AgentList() + "\nprint " +
                         kDaemon + "\n");
  EXPECT_EQ(Processes(0, "--service").size(), 1u);
  EXPECT_EQ(Processes(502, "--server").size(), 1u);
  EXPECT_EQ(ReadFile(RootCopy()), ExpectedClientConfig("'new.example.org:21116'", "'New='", "'new.example.org:21117'"));
  EXPECT_TRUE(fs::exists(Root() + "/var/root/Library/Preferences/vantrell-applied-settings"));
}

TEST_F(SettingsStepTest, ChangedSettingsRestartTheRunningJobsAndTheSameOnesRestartNothing) {
  ServiceRunsWithOldSettings();
  const std::vector<pid_t> oldDaemon = Processes(0, "--service");
  const std::vector<pid_t> oldAgent = Processes(502, "--server");
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  EXPECT_EQ(Run(kNewSettings, false),
            Updated(RootCopy()) + Updated(UserCopy()) + Entry("info", "SettingsStep", "RustDesk ID: 123456789"));
  EXPECT_TRUE(outcome_.changed);
  EXPECT_FALSE(outcome_.serviceFailed);
  EXPECT_EQ(Calls(), "print " + kDaemon + "\nprint " + kAgent + "\nbootout " + kDaemon + "\nbootout " + kAgent +
                         "\nbootstrap system " + DaemonList() + "\nbootstrap gui/502 " + AgentList() + "\nprint " +
                         kDaemon + "\n");
  EXPECT_NE(Processes(0, "--service"), oldDaemon);
  EXPECT_NE(Processes(502, "--server"), oldAgent);
  EXPECT_EQ(Processes(0, "--service").size(), 1u);

  const std::vector<pid_t> daemon = Processes(0, "--service");
  EXPECT_EQ(Run(kNewSettings, false),
            Updated(RootCopy()) + Updated(UserCopy()) + Entry("info", "SettingsStep", "RustDesk ID: 123456789"));
  EXPECT_FALSE(outcome_.changed);
  EXPECT_EQ(Calls(), "print " + kDaemon + "\nprint " + kAgent + "\nprint " + kDaemon + "\n");
  EXPECT_EQ(Processes(0, "--service"), daemon);
}

TEST_F(SettingsStepTest, AnInstallationOrAChangedFileRestartsTheJobs) {
  ServiceRunsWithOldSettings();
  const std::string restart = "print " + kDaemon + "\nprint " + kAgent + "\nbootout " + kDaemon + "\nbootout " +
                              kAgent + "\nbootstrap system " + DaemonList() + "\nbootstrap gui/502 " + AgentList() +
                              "\nprint " + kDaemon + "\n";
  Run(kOldSettings, false, true);
  EXPECT_TRUE(outcome_.changed);
  EXPECT_EQ(Calls(), restart);
  // RustDesk or a person changed the user's copy: it is written and RustDesk restarted.
  WriteFile(UserCopy(), "[options]\nkey = 'Other='\n");
  Run(kOldSettings, false);
  EXPECT_TRUE(outcome_.changed);
  EXPECT_EQ(Calls(), restart);
  // So did a property list that the run wrote again.
  WriteFile(AgentList(), "<plist/>");
  Run(kOldSettings, true);
  EXPECT_TRUE(outcome_.changed);
  EXPECT_EQ(Calls(), "print " + kDaemon + "\nprint " + kAgent + "\nenable " + kDaemon + "\nenable " + kAgent +
                         "\nbootout " + kDaemon + "\nbootout " + kAgent + "\nbootstrap system " + DaemonList() +
                         "\nbootstrap gui/502 " + AgentList() + "\nprint " + kDaemon + "\n");
}

TEST_F(SettingsStepTest, JobsWhoseListsExistButThatAreNotLoadedAreStartedUnlessDisabled) {
  ServiceRunsWithOldSettings();
  Launchctl({"bootout", kDaemon});
  Launchctl({"bootout", kAgent});
  WriteFile(Root() + "/launchd/disabled/" + kAgent, "");
  Calls();
  EXPECT_EQ(Run(kOldSettings, false),
            Updated(RootCopy()) + Updated(UserCopy()) +
                Entry("info", "SettingsStep", kAgent + " is disabled, so it was left as it is") +
                Entry("warn", "SettingsStep",
                      "RustDesk's ID could not be read: no two calls of RustDesk --get-id in a row gave the same ID "
                      "within 2 seconds (last: RustDesk returned exit code 1: no ID yet)"));
  EXPECT_FALSE(outcome_.changed);
  EXPECT_FALSE(outcome_.serviceFailed);
  EXPECT_TRUE(Loaded(kDaemon));
  EXPECT_FALSE(Loaded(kAgent));
}

TEST_F(SettingsStepTest, AFailingLaunchctlIsOneErrorAndTheSettingsAreWrittenAllTheSame) {
  ServiceRunsWithOldSettings();
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  FailNext("bootout", "5 Boot-out failed: 5: Input/output error");
  const std::string log = Run(kNewSettings, false);
  EXPECT_EQ(log,
            Entry("fail", "SettingsStep",
                  kDaemon +
                      " could not be stopped; the new settings were written all the same\n      "
                      "Vantrell.VantrellException: launchctl bootout " +
                      kDaemon + " failed: launchctl returned exit code 5: Boot-out failed: 5: Input/output error") +
                Updated(RootCopy()) + Updated(UserCopy()) + Entry("info", "SettingsStep", "RustDesk ID: 123456789"));
  EXPECT_TRUE(outcome_.serviceFailed);
  EXPECT_EQ(failure_, "");
  EXPECT_EQ(ReadFile(UserCopy()), ExpectedClientConfig("'new.example.org:21116'", "'New='", "'new.example.org:21117'"));
  // The agent was restarted; the daemon that could not be stopped is no job to put back.
  EXPECT_EQ(Calls(), "print " + kDaemon + "\nprint " + kAgent + "\nbootout " + kDaemon + "\nbootout " + kAgent +
                         "\nbootstrap gui/502 " + AgentList() + "\nprint " + kDaemon + "\n");
  // The daemon ran on with the old settings: the next run restarts it.
  EXPECT_FALSE(fs::exists(Root() + "/var/root/Library/Preferences/vantrell-applied-settings"));
  Run(kNewSettings, false);
  EXPECT_TRUE(outcome_.changed);
  EXPECT_FALSE(outcome_.serviceFailed);
}

TEST_F(SettingsStepTest, AJobThatCannotBePutBackIsOneErrorNamingIt) {
  ServiceRunsWithOldSettings();
  FailNext("bootstrap", "5 Bootstrap failed: 5: Input/output error");
  const std::string log = Run(kNewSettings, false);
  const std::string error =
      Entry("fail", "SettingsStep",
            kDaemon + " could not be started again\n      Vantrell.VantrellException: launchctl bootstrap system " +
                DaemonList() + " failed: launchctl returned exit code 5: Bootstrap failed: 5: Input/output error");
  ASSERT_NE(log.find(error), std::string::npos) << log;
  EXPECT_EQ(log.find(error, log.find(error) + 1), std::string::npos) << log;
  EXPECT_TRUE(outcome_.serviceFailed);
  EXPECT_TRUE(Loaded(kAgent));
  // Not loaded, so the next run starts it.
  Run(kNewSettings, false);
  EXPECT_TRUE(Loaded(kDaemon));
  EXPECT_FALSE(outcome_.serviceFailed);
}

TEST_F(SettingsStepTest, AProcessThatOutlivesItsJobIsOneError) {
  ServiceRunsWithOldSettings();
  WriteFile(Root() + "/launchd/keeps-running", "");
  const std::vector<pid_t> daemon = Processes(0, "--service");
  const std::vector<pid_t> agent = Processes(502, "--server");
  const std::string log = Run(kNewSettings, false);
  EXPECT_NE(log.find(Entry(
                "fail", "SettingsStep",
                "RustDesk's processes " + std::to_string(daemon.at(0)) + ", " + std::to_string(agent.at(0)) +
                    " still ran 3 seconds after their jobs were stopped; the new settings were written all the same")),
            std::string::npos)
      << log;
  EXPECT_TRUE(outcome_.serviceFailed);
  EXPECT_EQ(outcome_.runningDuringWrite,
            (std::vector<pid_t>{std::min(daemon[0], agent[0]), std::max(daemon[0], agent[0])}));
}

// A stop while the jobs are stopped writes nothing more and puts them back.
TEST_F(SettingsStepTest, AStopBetweenTheBootoutAndTheBootstrapPutsTheJobsBack) {
  ServiceRunsWithOldSettings();
  WriteFile(Root() + "/launchd/keeps-running", "");
  {
    const StopSignals stopSignals;
    const Testing::SignalWhen stop(SIGTERM, [this] { return !Loaded(kAgent); });
    Run(kNewSettings, false);
  }
  EXPECT_EQ(failure_, "Vantrell.OperationCanceledException: The run was stopped by SIGTERM.");
  EXPECT_TRUE(Loaded(kDaemon));
  EXPECT_TRUE(Loaded(kAgent));
  EXPECT_EQ(ReadFile(UserCopy()), ExpectedClientConfig("'old.example.org:21116'", "'Old='", "'old.example.org:21117'"));
}

TEST_F(SettingsStepTest, AFailedWriteOfTheSettingsPutsTheJobsBackAndFails) {
  ServiceRunsWithOldSettings();
  fs::remove(UserCopy());
  ASSERT_EQ(::mkfifo(UserCopy().c_str(), 0644), 0);
  Run(kNewSettings, false);
  EXPECT_EQ(failure_, "Vantrell.IOException: Could not write " + UserCopy() + ": not a regular file");
  EXPECT_TRUE(Loaded(kDaemon));
  EXPECT_TRUE(Loaded(kAgent));
}

// At the login window the agent runs as root with root's copy, held stopped while it is replaced.
TEST_F(SettingsStepTest, AtTheLoginWindowTheDaemonIsLoadedAndRootsAgentRestartedByTheRename) {
  console_.reset();
  ::unsetenv("USER");
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  EXPECT_EQ(Run(kOldSettings, true),
            Updated(RootCopy()) +
                Entry("info", "RustDeskConfigManager",
                      "USER is not set and nobody is logged in; only root's settings were written") +
                Entry("info", "SettingsStep", "RustDesk's service is installed and started") +
                Entry("info", "SettingsStep",
                      "Nobody is logged in: RustDesk starts with the next login window or login (until then its "
                      "daemon starts every few seconds and ends)") +
                Entry("info", "SettingsStep", "RustDesk ID: 123456789"));
  EXPECT_EQ(Calls(), "print " + kDaemon + "\nenable " + kDaemon + "\nbootstrap system " + DaemonList() + "\nprint " +
                         kDaemon + "\n");
  Launchctl({"bootstrap", "gui/0", AgentList()});
  const std::vector<pid_t> agent = Processes(0, "--server");
  ASSERT_EQ(agent.size(), 1u);
  Run(kNewSettings, false);
  EXPECT_EQ(failure_, "");
  EXPECT_FALSE(ProcessOf(agent[0], Executable().string()));
  EXPECT_EQ(ReadFile(RootCopy()), ExpectedClientConfig("'new.example.org:21116'", "'New='", "'new.example.org:21117'"));
}

TEST_F(SettingsStepTest, ABundleThatAnotherAccountCanChangeGetsNoServiceAndNoIdRead) {
  ASSERT_EQ(::chown(Executable().c_str(), 502, 20), 0);
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  const std::string log = Run(kNewSettings, true);
  EXPECT_EQ(log,
            Entry("fail", "SettingsStep",
                  "RustDesk's service was not installed: launchd would run " + Root() +
                      "/Applications/RustDesk.app as root, and root alone must be able to change it (" +
                      Executable().string() +
                      " belongs to uid 502, not to root); --force-install true replaces it with a copy of root's") +
                Updated(RootCopy()) + Updated(UserCopy()));
  EXPECT_TRUE(outcome_.serviceFailed);
  EXPECT_FALSE(fs::exists(DaemonList()));
  EXPECT_FALSE(fs::exists(AgentList()));
  EXPECT_EQ(Calls(), "");
}

TEST_F(SettingsStepTest, AMacWithoutTheServiceTakesNoLockAndCallsNoLaunchctl) {
  Run(kNewSettings, false);
  EXPECT_TRUE(outcome_.changed);
  Run(kNewSettings, false);
  EXPECT_FALSE(outcome_.changed);
  EXPECT_FALSE(outcome_.serviceFailed);
  EXPECT_EQ(Calls(), "");
  EXPECT_FALSE(fs::exists(Root() + "/Applications/.vantrell.lock"));
}

TEST_F(SettingsStepTest, ABundleThatAnotherAccountCanChangeIsNeverRunForTheId) {
  ServiceRunsWithOldSettings();
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  ASSERT_EQ(::chown(Executable().c_str(), 502, 20), 0);
  EXPECT_EQ(Run(kOldSettings, false), Updated(RootCopy()) + Updated(UserCopy()) +
                                          Entry("warn", "SettingsStep",
                                                "RustDesk's ID could not be read: root alone must be able to change " +
                                                    Root() + "/Applications/RustDesk.app before it is run (" +
                                                    Executable().string() + " belongs to uid 502, not to root)"));
  EXPECT_FALSE(outcome_.serviceFailed);
}

TEST_F(SettingsStepTest, AgentsOfOtherSessionsAreNamedAndLeftRunning) {
  ServiceRunsWithOldSettings();
  Launchctl({"bootstrap", "gui/64999", AgentList()});
  const std::vector<pid_t> other = Processes(64999, "--server");
  ASSERT_EQ(other.size(), 1u);
  Calls();
  const std::string log = Run(kNewSettings, false);
  EXPECT_NE(log.find(Entry("warn", "SettingsStep",
                           "RustDesk runs in the sessions of other users (uid 64999) and keeps its old settings there "
                           "until it starts again")),
            std::string::npos)
      << log;
  EXPECT_TRUE(ProcessOf(other[0], Executable().string()));
  EXPECT_EQ(Calls().find("gui/64999"), std::string::npos);
}

TEST_F(SettingsStepTest, ALockThatStaysTakenLeavesTheServiceAsItIsAndTheSettingsAreWritten) {
  ServiceRunsWithOldSettings();
  const std::string lock = Root() + "/Applications/.vantrell.lock";
  ASSERT_TRUE(fs::exists(lock));
  WriteFile(Executable().parent_path().string() + "/get-id", "123456789\n");
  const Testing::TemporaryDirectory signals;
  const std::string held = signals.Path() + "/held";
  std::thread holder([&] { Testing::RunChild("/usr/bin/flock", {lock, "sh", "-c", "touch " + held + "; sleep 3"}); });
  while (!fs::exists(held)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string log = Run(kNewSettings, false);
  holder.join();
  EXPECT_EQ(log,
            Entry("info", "SettingsStep",
                  "Another run of Vantrell holds " + Root() + "/Applications; waiting for it to finish, at most 1s") +
                Entry("fail", "SettingsStep",
                      "RustDesk's service could not be looked after\n      Vantrell.VantrellException: Another "
                      "run still held the lock on " +
                          Root() + "/Applications after 1 seconds; RustDesk's service was left as it is") +
                Updated(RootCopy()) + Updated(UserCopy()) + Entry("info", "SettingsStep", "RustDesk ID: 123456789"));
  EXPECT_TRUE(outcome_.serviceFailed);
  // Left running, so its ID is read.
  EXPECT_EQ(Calls(), "print " + kDaemon + "\n");
}

// A run of another user stops nothing; it says when the service will replace what it wrote.
TEST_F(SettingsStepTest, ARunOfAUserWarnsThatTheServiceReplacesChangedSettings) {
  ServiceRunsWithOldSettings();
  ::unsetenv("USER");
  fs::permissions(Root() + "/log", fs::perms(0666));
  const auto runAsAlice = [this](const RustDeskConfig& settings) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(20) != 0 || ::setuid(502) != 0) {
        ::_exit(3);
      }
      Run(settings, false);
      ::_exit(failure_.empty() ? (outcome_.changed ? 10 : 11) : 4);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(runAsAlice(kNewSettings), 10);
  EXPECT_EQ(ReadFile(Root() + "/log"),
            Entry("warn", "SettingsStep",
                  "RustDesk's service will replace these settings with the ones it runs with; run this as root to "
                  "change them") +
                Entry("info", "RustDeskConfigManager",
                      "USER is not set; writing the settings of alice, the user this run runs as") +
                Updated(UserCopy()));
  EXPECT_EQ(runAsAlice(kNewSettings), 11);
  EXPECT_EQ(ReadFile(Root() + "/log"),
            Entry("info", "RustDeskConfigManager",
                  "USER is not set; writing the settings of alice, the user this run runs as") +
                Updated(UserCopy()));
  EXPECT_EQ(Calls(), "");
}

}  // namespace
}  // namespace Vantrell

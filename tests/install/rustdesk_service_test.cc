#include "install/rustdesk_service.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging.h"
#include "process/process_async_helper.h"
#include "support/child_process.h"
#include "support/local_https_server.h"

namespace Vantrell {
namespace {

namespace fs = std::filesystem;

using Testing::ReadFile;
using Testing::WriteFile;

TEST(JobTarget, TheDaemonIsSystemsAndTheAgentTheUsersGuiDomains) {
  EXPECT_EQ(DaemonTarget().ServiceTarget(), "system/com.carriez.RustDesk_service");
  EXPECT_EQ(DaemonTarget().Domain(), "system");
  EXPECT_EQ(AgentTarget(501).ServiceTarget(), "gui/501/com.carriez.RustDesk_server");
  EXPECT_EQ(AgentTarget(501).Domain(), "gui/501");
}

// A Mac of a temporary folder: RustDesk.app in its Applications, whose executable is the idle
// program, so that the tests can start RustDesk's jobs' processes as any user with any arguments.
class RustDeskServiceTest : public ::testing::Test {
 protected:
  RustDeskServiceTest() {
    fs::permissions(folder_.Path(), fs::perms(0755));
    layout_.applicationsFolder = folder_.Path() + "/Applications";
    layout_.launchDaemonsFolder = folder_.Path() + "/LaunchDaemons";
    layout_.launchAgentsFolder = folder_.Path() + "/LaunchAgents";
    layout_.jobEndLimit = std::chrono::milliseconds(500);
    layout_.idLimit = std::chrono::milliseconds(1500);
    layout_.idCallLimit = std::chrono::milliseconds(400);
    layout_.idInterval = std::chrono::milliseconds(100);
    fs::create_directories(Executable().parent_path());
    fs::copy_file(VANTRELL_IDLE_PROGRAM_PATH, Executable());
  }

  ~RustDeskServiceTest() override {
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to start processes as other users";
    }
  }

  fs::path Executable() const { return fs::path(layout_.applicationsFolder) / "RustDesk.app/Contents/MacOS/RustDesk"; }

  // Starts RustDesk's executable as the user with the argument and waits until it shows as such.
  pid_t Start(uid_t user, const std::string& argument) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(20) != 0 || ::setuid(user) != 0)) {
        ::_exit(126);
      }
      const std::string program = Executable().string();
      ::execl(program.c_str(), program.c_str(), argument.c_str(), nullptr);
      ::_exit(127);
    }
    started_.push_back(child);
    for (int attempt = 0; attempt < 500 && !ProcessOf(child, Executable().string()); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child;
  }

  static std::vector<pid_t> Ids(const std::vector<ProcessDetails>& processes) {
    std::vector<pid_t> ids;
    for (const ProcessDetails& process : processes) {
      ids.push_back(process.pid);
    }
    return ids;
  }

  // Whether the child has ended, reaped here.
  bool Ended(pid_t child) {
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (::waitpid(child, nullptr, WNOHANG) == child) {
        std::erase(started_, child);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool Runs(pid_t child) const { return ProcessOf(child, Executable().string()).has_value(); }

  bool Stopped(pid_t child) const {
    const std::optional<ProcessDetails> process = ProcessOf(child, Executable().string());
    return process && process->stopped;
  }

  std::string Log() {
    logging_.ShutDown();
    return ReadFile(folder_.Path() + "/log");
  }

  Testing::TemporaryDirectory folder_;
  ServiceLayout layout_;
  int logFile_ = ::open((folder_.Path() + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  LoggingFacility logging_{LoggingOptions{
      .minimumLevel = LogLevel::Information,
      .outputDescriptor = logFile_,
      .colours = false,
      .clock = [] { return std::chrono::system_clock::from_time_t(1741944413); },
  }};
  ProcessAsyncHelper runner_{logging_.GetLogger("Vantrell.ProcessAsyncHelper")};
  std::vector<pid_t> started_;
};

TEST_F(RustDeskServiceTest, AJobsProcessesAreRustDesksOfItsUserWithItsArgument) {
  RustDeskService service(logging_.GetLogger("Vantrell.RustDeskService"), runner_, layout_);
  const pid_t daemon = Start(0, "--service");
  const pid_t rootAgent = Start(0, "--server");
  const pid_t userAgent = Start(502, "--server");
  const pid_t opened = Start(502, "--other");
  const pid_t otherSession = Start(503, "--server");
  EXPECT_EQ(Ids(service.JobProcesses(DaemonTarget())), std::vector<pid_t>{daemon});
  EXPECT_EQ(Ids(service.JobProcesses(AgentTarget(0))), std::vector<pid_t>{rootAgent});
  EXPECT_EQ(Ids(service.JobProcesses(AgentTarget(502))), std::vector<pid_t>{userAgent});
  EXPECT_EQ(service.OtherSessionsWithAgents(502), std::vector<uid_t>{503});
  EXPECT_EQ(service.OtherSessionsWithAgents(501), (std::vector<uid_t>{502, 503}));
  static_cast<void>(opened);
  static_cast<void>(otherSession);
}

TEST_F(RustDeskServiceTest, TheWaitEndsWhenTheProcessesEndedOrItsLimitPassed) {
  layout_.jobEndLimit = std::chrono::seconds(20);
  RustDeskService patient(logging_.GetLogger("Vantrell.RustDeskService"), runner_, layout_);
  const pid_t ending = Start(0, "--service");
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(ending, SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ids(patient.WaitUntilEnded(patient.JobProcesses(DaemonTarget()))), std::vector<pid_t>{});
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  layout_.jobEndLimit = std::chrono::milliseconds(300);
  RustDeskService quick(logging_.GetLogger("Vantrell.RustDeskService"), runner_, layout_);
  const pid_t staying = Start(0, "--server");
  EXPECT_EQ(Ids(quick.WaitUntilEnded(quick.JobProcesses(AgentTarget(0)))), std::vector<pid_t>{staying});
}

TEST_F(RustDeskServiceTest, AStoppedAgentOfRootsIsEnded) {
  RustDeskService service(logging_.GetLogger("Vantrell.RustDeskService"), runner_, layout_);
  const pid_t stopped = Start(0, "--server");
  const pid_t running = Start(0, "--server");
  const pid_t stoppedOfAUser = Start(502, "--server");
  for (const pid_t pid : {stopped, stoppedOfAUser}) {
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
  }
  service.EndStoppedRootAgents();
  EXPECT_TRUE(Ended(stopped));
  EXPECT_TRUE(Runs(running));
  EXPECT_TRUE(Stopped(stoppedOfAUser));
  EXPECT_EQ(Log(),
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskService[0]\n"
            "      Ended RustDesk's agent as root (process ids " +
                std::to_string(stopped) + "), which a run that was killed had left stopped; launchd starts it again\n");
}

TEST_F(RustDeskServiceTest, RootsAgentIsHeldStoppedForTheRenameAndThenKilled) {
  RustDeskService service(logging_.GetLogger("Vantrell.RustDeskService"), runner_, layout_);
  const pid_t agent = Start(0, "--server");
  const pid_t userAgent = Start(502, "--server");
  bool stoppedAtRename = false;
  service.RenameWhileRootAgentsAreHeld([&] { stoppedAtRename = Stopped(agent) && !Stopped(userAgent); });
  EXPECT_TRUE(stoppedAtRename);
  EXPECT_TRUE(Ended(agent));
  EXPECT_TRUE(Runs(userAgent));

  // A rename that fails lets the agent go on with the file it has.
  const pid_t second = Start(0, "--server");
  EXPECT_THROW(service.RenameWhileRootAgentsAreHeld([] { throw std::runtime_error("disk full"); }), std::runtime_error);
  EXPECT_TRUE(Runs(second));
  EXPECT_FALSE(Stopped(second));

  // Without an agent as root, the rename just happens.
  ::kill(second, SIGKILL);
  ASSERT_TRUE(Ended(second));
  bool renamed = false;
  service.RenameWhileRootAgentsAreHeld([&] { renamed = true; });
  EXPECT_TRUE(renamed);
}

// RustDesk's executable is a script here, answering --get-id as the test says: each call reads the
// next line of "answers" (the last one again once they run out).
class IdReadingTest : public RustDeskServiceTest {
 protected:
  IdReadingTest() {
    fs::remove(Executable());
    WriteFile(Executable().string(),
              "#!/bin/sh\n"
              "calls=" +
                  folder_.Path() + "/calls\n" + "echo \"$*\" >> \"$calls\"\n" +
                  "n=$(wc -l < \"$calls\")\n"
                  "answer=$(sed -n \"${n}p\" " +
                  folder_.Path() + "/answers)\n" + "[ -n \"$answer\" ] || answer=$(tail -n 1 " + folder_.Path() +
                  "/answers)\n" + "eval \"$answer\"\n",
              0755);
  }

  IdReading Read(const std::string& answers) {
    WriteFile(folder_.Path() + "/answers", answers);
    fs::remove(folder_.Path() + "/calls");
    RustDeskService service(logging_.GetLogger("Vantrell.RustDeskService"), runner_, layout_);
    return service.ReadId();
  }

  std::size_t Calls() const {
    const std::string calls = ReadFile(folder_.Path() + "/calls");
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n'));
  }
};

TEST_F(IdReadingTest, TwoCallsInARowWithTheSameIdGiveIt) {
  struct Case {
    std::string name;
    std::string answers;
    std::string id;
    std::size_t calls;
  };
  const Case cases[] = {
      {"the same ID each time", "echo 123456789\n", "123456789", 2},
      {"ten digits and more lines", "printf '1234567890\\nmore\\n'\n", "1234567890", 2},
      {"an ID replaced after the first call", "echo 111111111\necho 222222222\n", "222222222", 3},
      {"a failure between two equal IDs", "echo 123456789\nexit 1\necho 123456789\n", "123456789", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IdReading reading = Read(c.answers);
    EXPECT_EQ(reading.id, c.id);
    EXPECT_EQ(reading.reason, "");
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(ReadFile(folder_.Path() + "/calls").substr(0, 9), "--get-id\n");
  }
}

// RustDesk keeps its ID under HOME: --get-id gets root's home and none of the run's environment,
// whatever a sudo left there.
TEST_F(IdReadingTest, RustDeskRunsInRootsOwnEnvironment) {
  const char* home = std::getenv("HOME");
  const std::string ownHome = home != nullptr ? home : "";
  ASSERT_EQ(::setenv("HOME", "/Users/admin", 1), 0);
  ASSERT_EQ(::setenv("VANTRELL_LEFT_BY_SUDO", "yes", 1), 0);

  const IdReading reading = Read("echo \"$HOME $USER $LOGNAME $PATH ${VANTRELL_LEFT_BY_SUDO-none}\" > " +
                                 folder_.Path() + "/environment; echo 123456789\n");

  ::unsetenv("VANTRELL_LEFT_BY_SUDO");
  ::setenv("HOME", ownHome.c_str(), 1);
  EXPECT_EQ(reading.id, "123456789");
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ReadFile(folder_.Path() + "/environment"), std::string(root->pw_dir) + " " + root->pw_name + " " +
                                                           root->pw_name + " /usr/bin:/bin:/usr/sbin:/sbin none\n");
}

TEST_F(IdReadingTest, WithoutTwoEqualIdsInARowTheReasonIsTheLastProblem) {
  const std::string tries = "no two calls of RustDesk --get-id in a row gave the same ID within 1 seconds (last: ";
  struct Case {
    std::string name;
    std::string answers;
    std::string reason;
  };
  const Case cases[] = {
      {"a failure", "echo 'no window server' >&2; exit 1\n",
       tries + "RustDesk returned exit code 1: no window server)"},
      {"no ID", "echo 12345678\n", tries + "RustDesk --get-id printed '12345678', which is no ID)"},
      {"letters", "echo 12345678a\n", tries + "RustDesk --get-id printed '12345678a', which is no ID)"},
      {"an ID that keeps changing", "echo 1$(wc -l < " + folder_.Path() + "/calls)0000000\n",
       tries + "the ID changed from "},
      {"no answer in time", "sleep 5\n", tries + "RustDesk --get-id did not end in time)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const IdReading reading = Read(c.answers);
    EXPECT_EQ(reading.id, std::nullopt);
    EXPECT_EQ(reading.reason.substr(0, c.reason.size()), c.reason);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace Vantrell

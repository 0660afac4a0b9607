#include "process/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

extern "C" {
extern char** environ;
}

namespace Vantrell {
namespace {

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Children whose command names hold blanks and parentheses, which the listing must parse past.
TEST(ChildProcessIds, ListsLiveAndEndedChildrenWhateverTheirNames) {
  const Testing::TemporaryDirectory temporary;
  std::vector<pid_t> started;
  for (const char* name : {"plain", "a) b (c", ") 1 2 3"}) {
    // The exec lets sleep take over the shell's process instead of running beneath it, so the pid
    // in started is the sleeper itself.
    const std::string path = temporary.WriteFile(name, "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
    started.push_back(child);
  }
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string command = "exit 0";
  char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
  pid_t ended = -1;
  ASSERT_EQ(::posix_spawn(&ended, shell.c_str(), nullptr, nullptr, argv, environ), 0);
  siginfo_t info{};
  // WNOWAIT reports the exit without reaping, so the child still has a process table entry when
  // the list is taken.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);  // a zombie now

  const std::vector<pid_t> children = ChildProcessIds(::getpid());
  for (pid_t child : started) {
    EXPECT_TRUE(Contains(children, child)) << child;
  }
  EXPECT_TRUE(Contains(children, ended));
  // Three sleepers plus the ended shell make 4; the count catches extra or repeated ids that
  // Contains would let pass.
  EXPECT_EQ(children.size(), started.size() + 1);
  EXPECT_TRUE(ChildProcessIds(started.front()).empty());  // exec'd sleep has no children

  for (pid_t child : started) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::waitpid(ended, nullptr, 0);
  EXPECT_TRUE(ChildProcessIds(::getpid()).empty());
}

// Copies of sleep, each started from its own folder; the folders' names are prefixes of each other.
TEST(ProcessIdsRunningFrom, ListsTheProcessesOfExecutablesInsideTheFolderWhileTheyRun) {
  const Testing::TemporaryDirectory temporary;
  const std::filesystem::path root = temporary.Path();
  const std::string sleepPath = std::filesystem::canonical("/bin/sleep").string();
  std::vector<pid_t> started;
  for (const char* folder : {"App.app/Contents/MacOS", "App.app.old/Contents/MacOS", "App.app/Contents/MacOS"}) {
    // The suffix runs from sleep-0 to sleep-2, so the third copy does not collide with the first
    // in their shared folder.
    const std::filesystem::path executable = root / folder / ("sleep-" + std::to_string(started.size()));
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::copy_file(sleepPath, executable);
    std::string program = executable.string();
    std::string seconds = "30";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    started.push_back(child);
  }
  // This path is also a text prefix of the App.app.old path, so a bare prefix match would put
  // started[1] in the wrong list.
  const std::string bundle = (root / "App.app").string();
  // A spawned child may not have reached its exec yet.
  const std::string oldBundle = (root / "App.app.old").string();
  std::vector<pid_t> found;
  std::vector<pid_t> foundOld;
  // At most 500 rounds of 10 ms, about 5 seconds, which is well inside the 30 seconds each copy
  // sleeps.
  for (int attempt = 0; attempt < 500 && (found.size() < 2 || foundOld.empty()); ++attempt) {
    ::usleep(10000);
    found = ProcessIdsRunningFrom(bundle);
    foundOld = ProcessIdsRunningFrom(oldBundle);
  }
  // The list is expected in ascending order; pids can wrap around, so the later child may have the
  // lower one.
  EXPECT_EQ(found, (std::vector<pid_t>{std::min(started[0], started[2]), std::max(started[0], started[2])}));
  EXPECT_EQ(foundOld, std::vector<pid_t>{started[1]});
  EXPECT_TRUE(ProcessIsRunning(started[0]));

  // A killed process that is not yet reaped is a zombie: no longer running.
  ::kill(started[0], SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(started[0]), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(ProcessIsRunning(started[0]));
  EXPECT_EQ(ProcessIdsRunningFrom(bundle), std::vector<pid_t>{started[2]});
  ::waitpid(started[0], nullptr, 0);
  EXPECT_FALSE(ProcessIsRunning(started[0]));

  // Starts at 1 because started[0] is already reaped and its pid may be reused.
  for (std::size_t i = 1; i < started.size(); ++i) {
    ::kill(started[i], SIGKILL);
    ::waitpid(started[i], nullptr, 0);
  }
  EXPECT_TRUE(ProcessIdsRunningFrom(bundle).empty());
}

// The idle program copied to an executable of its own, started with the arguments of RustDesk's
// agent; the listing shows the process with its user, arguments, start time and stop state.
TEST(ProcessesOf, DescribesEachProcessOfTheExecutableAndTellsAStoppedOne) {
  const Testing::TemporaryDirectory temporary;
  const std::string executable = temporary.Path() + "/App.app/Contents/MacOS/App";
  std::filesystem::create_directories(std::filesystem::path(executable).parent_path());
  std::filesystem::copy_file(VANTRELL_IDLE_PROGRAM_PATH, executable);
  std::string program = executable;
  std::string option = "--server";
  char* argv[] = {program.data(), option.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  std::vector<ProcessDetails> found;
  for (int attempt = 0; attempt < 500 && found.empty(); ++attempt) {
    ::usleep(10000);
    found = ProcessesOf(executable);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, child);
  EXPECT_EQ(found[0].user, ::geteuid());
  EXPECT_FALSE(found[0].stopped);
  EXPECT_EQ(found[0].arguments, (std::vector<std::string>{executable, "--server"}));
  EXPECT_EQ(ProcessOf(child, executable), found[0]);
  EXPECT_EQ(ProcessOf(child, executable + "2"), std::nullopt);
  EXPECT_EQ(ProcessOf(::getpid(), executable), std::nullopt);

  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOWAIT), 0);
  std::optional<ProcessDetails> stopped = ProcessOf(child, executable);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(stopped->startTime, found[0].startTime);

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ProcessOf(child, executable), std::nullopt);
  EXPECT_TRUE(ProcessesOf(executable).empty());
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace Vantrell

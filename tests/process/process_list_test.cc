#include "process/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);  // a zombie now

  const std::vector<pid_t> children = ChildProcessIds(::getpid());
  for (pid_t child : started) {
    EXPECT_TRUE(Contains(children, child)) << child;
  }
  EXPECT_TRUE(Contains(children, ended));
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
  const std::string bundle = (root / "App.app").string();
  // A spawned child may not have reached its exec yet.
  const std::string oldBundle = (root / "App.app.old").string();
  std::vector<pid_t> found;
  std::vector<pid_t> foundOld;
  for (int attempt = 0; attempt < 500 && (found.size() < 2 || foundOld.empty()); ++attempt) {
    ::usleep(10000);
    found = ProcessIdsRunningFrom(bundle);
    foundOld = ProcessIdsRunningFrom(oldBundle);
  }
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

  for (std::size_t i = 1; i < started.size(); ++i) {
    ::kill(started[i], SIGKILL);
    ::waitpid(started[i], nullptr, 0);
  }
  EXPECT_TRUE(ProcessIdsRunningFrom(bundle).empty());
}

// A process's start time stays what it was, tells it from one started later, and ends with it.
TEST(ProcessList, AStartTimeBelongsToOneProcess) {
  const std::optional<std::uint64_t> own = ProcessStartTime(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(ProcessStartTime(::getpid()), own);
  ::usleep(20000);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::optional<std::uint64_t> childs = ProcessStartTime(child);
  ASSERT_TRUE(childs.has_value());
  EXPECT_GT(*childs, *own);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(ProcessStartTime(child), std::nullopt);
}

}  // namespace
}  // namespace Vantrell

#include "process/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

extern "C" {
extern char** environ;
}

namespace Vantrell {
namespace {

bool Contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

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

}  // namespace
}  // namespace Vantrell

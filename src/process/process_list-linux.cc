#include "process/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "process/descriptor.h"

namespace Vantrell {

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

std::optional<pid_t> ParsePid(std::string_view text) {
  const std::optional<pid_t> pid = ParseDecimal<pid_t>(text);
  return pid && *pid > 0 ? pid : std::nullopt;
}

struct StatFields {
  char state = 0;
  pid_t parent = 0;
};

// /proc/<pid>/stat reads "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so the
// fields after it are found from the last ")".
std::optional<StatFields> ReadStat(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/stat";
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsValid()) {
    return std::nullopt;
  }
  char buffer[1024];
  ssize_t length = 0;
  do {
    length = ::read(file.Get(), buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
  if (length <= 0) {
    return std::nullopt;
  }
  const std::string_view stat(buffer, static_cast<size_t>(length));
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  // ") S 1234 ..."
  std::string_view rest = stat.substr(close + 1);
  const size_t stateStart = rest.find_first_not_of(' ');
  if (stateStart == std::string_view::npos) {
    return std::nullopt;
  }
  rest = rest.substr(stateStart);
  const char state = rest.front();
  const size_t ppidStart = rest.find(' ');
  if (ppidStart == std::string_view::npos) {
    return std::nullopt;
  }
  rest = rest.substr(ppidStart + 1);
  const std::optional<pid_t> parent = ParsePid(rest.substr(0, rest.find(' ')));
  if (!parent) {
    return std::nullopt;
  }
  return StatFields{state, *parent};
}

// Calls `visit` with the id and its text of every process in /proc.
template <typename Visit>
void ForEachProcess(Visit visit) {
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.IsValid()) {
    return;
  }
  std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(procFd.Get()));
  if (!directory) {
    return;
  }
  procFd.Release();
  while (const dirent* entry = ::readdir(directory.get())) {
    if (const std::optional<pid_t> pid = ParsePid(entry->d_name)) {
      visit(*pid, std::string(entry->d_name));
    }
  }
}

}  // namespace

std::vector<pid_t> ChildProcessIds(pid_t parent) {
  std::vector<pid_t> children;
  ForEachProcess([&](pid_t pid, const std::string& text) {
    const std::optional<StatFields> stat = ReadStat(text);
    if (stat && stat->parent == parent) {
      children.push_back(pid);
    }
  });
  return children;
}

std::vector<pid_t> ProcessIdsRunningFrom(const std::string& folder) {
  const std::string prefix = folder + "/";
  std::vector<pid_t> found;
  ForEachProcess([&](pid_t pid, const std::string& text) {
    // The link names the executable even after it was deleted (" (deleted)" is appended) or moved.
    const std::string link = "/proc/" + text + "/exe";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
      return;
    }
    if (std::string_view(target, static_cast<size_t>(length)).starts_with(prefix) && ProcessIsRunning(pid)) {
      found.push_back(pid);
    }
  });
  std::sort(found.begin(), found.end());
  return found;
}

bool ProcessIsRunning(pid_t pid) {
  const std::optional<StatFields> stat = ReadStat(std::to_string(pid));
  return stat && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace Vantrell

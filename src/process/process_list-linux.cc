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

#include "base/fd_io.h"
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
  std::uint64_t startTime = 0;
};

// The start of a small /proc file, which the kernel hands out whole in one read.
std::optional<std::string> ReadProcFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsValid()) {
    return std::nullopt;
  }
  char buffer[4096];
  ssize_t length = 0;
  do {
    length = ::read(file.Get(), buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
  if (length <= 0) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<size_t>(length));
}

// The fields separated by blanks.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t start = text.find_first_not_of(' '); start != std::string_view::npos;
       start = text.find_first_not_of(' ', start)) {
    const size_t end = std::min(text.find(' ', start), text.size());
    fields.push_back(text.substr(start, end - start));
    start = end;
  }
  return fields;
}

// /proc/<pid>/stat reads "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so the
// fields after it are found from the last ")". The start time is the 22nd field, the 20th after it.
std::optional<StatFields> ReadStat(const std::string& pid) {
  const std::optional<std::string> stat = ReadProcFile("/proc/" + pid + "/stat");
  const size_t close = stat ? stat->rfind(')') : std::string::npos;
  if (close == std::string::npos) {
    return std::nullopt;
  }
  const std::vector<std::string_view> fields = Fields(std::string_view(*stat).substr(close + 1));
  if (fields.size() < 20 || fields[0].empty()) {
    return std::nullopt;
  }
  const std::optional<pid_t> parent = ParsePid(fields[1]);
  const std::optional<std::uint64_t> startTime = ParseDecimal<std::uint64_t>(fields[19]);
  if (!parent || !startTime) {
    return std::nullopt;
  }
  return StatFields{fields[0].front(), *parent, *startTime};
}

// The effective user id: the second number of the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> ReadEffectiveUser(const std::string& pid) {
  const std::optional<std::string> status = ReadProcFile("/proc/" + pid + "/status");
  const size_t line = status ? status->find("\nUid:") : std::string::npos;
  if (line == std::string::npos) {
    return std::nullopt;
  }
  std::string rest = status->substr(line + 5);
  rest = rest.substr(0, rest.find('\n'));
  std::replace(rest.begin(), rest.end(), '\t', ' ');
  const std::vector<std::string_view> ids = Fields(rest);
  return ids.size() >= 2 ? ParseDecimal<uid_t>(ids[1]) : std::nullopt;
}

std::vector<std::string> ReadArguments(const std::string& pid) {
  std::string command;
  UniqueFd file(::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsValid() || ReadToEnd(file.Get(), command).error != 0) {
    return {};
  }
  std::vector<std::string> arguments;
  for (size_t start = 0; start < command.size();) {
    const size_t end = std::min(command.find('\0', start), command.size());
    arguments.push_back(command.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::optional<std::string> ExecutableOf(const std::string& pid) {
  // The link names the executable even after it was deleted (" (deleted)" is appended) or moved.
  const std::string link = "/proc/" + pid + "/exe";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
    return std::nullopt;
  }
  return std::string(target, static_cast<size_t>(length));
}

std::optional<ProcessDetails> DetailsIfOf(pid_t pid, const std::string& text, const std::string& executable) {
  if (ExecutableOf(text) != executable) {
    return std::nullopt;
  }
  const std::optional<StatFields> stat = ReadStat(text);
  const std::optional<uid_t> user = ReadEffectiveUser(text);
  if (!stat || !user || stat->state == 'Z' || stat->state == 'X') {
    return std::nullopt;
  }
  return ProcessDetails{
      .pid = pid,
      .user = *user,
      .startTime = stat->startTime,
      .stopped = stat->state == 'T' || stat->state == 't',
      .arguments = ReadArguments(text),
  };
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
    const std::optional<std::string> target = ExecutableOf(text);
    if (target && target->starts_with(prefix) && ProcessIsRunning(pid)) {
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

std::vector<ProcessDetails> ProcessesOf(const std::string& executable) {
  std::vector<ProcessDetails> found;
  ForEachProcess([&](pid_t pid, const std::string& text) {
    if (std::optional<ProcessDetails> details = DetailsIfOf(pid, text, executable)) {
      found.push_back(std::move(*details));
    }
  });
  std::sort(found.begin(), found.end(), [](const auto& left, const auto& right) { return left.pid < right.pid; });
  return found;
}

std::optional<ProcessDetails> ProcessOf(pid_t pid, const std::string& executable) {
  return pid > 0 ? DetailsIfOf(pid, std::to_string(pid), executable) : std::nullopt;
}

}  // namespace Vantrell

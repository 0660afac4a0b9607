#include "process/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/descriptor.h"

namespace Vantrell {

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

std::optional<pid_t> ParsePid(std::string_view text) {
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

// /proc/<pid>/stat reads "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so the
// fields after it are found from the last ")".
std::optional<pid_t> ParentOf(const std::string& pid) {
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
  const size_t ppidStart = rest.find(' ');
  if (ppidStart == std::string_view::npos) {
    return std::nullopt;
  }
  rest = rest.substr(ppidStart + 1);
  return ParsePid(rest.substr(0, rest.find(' ')));
}

}  // namespace

std::vector<pid_t> ChildProcessIds(pid_t parent) {
  std::vector<pid_t> children;
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.IsValid()) {
    return children;
  }
  std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(procFd.Get()));
  if (!directory) {
    return children;
  }
  procFd.Release();
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::optional<pid_t> pid = ParsePid(entry->d_name);
    if (!pid) {
      continue;
    }
    if (ParentOf(entry->d_name) == parent) {
      children.push_back(*pid);
    }
  }
  return children;
}

}  // namespace Vantrell

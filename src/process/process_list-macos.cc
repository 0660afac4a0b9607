#include "process/process_list.h"

#include <libproc.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace Vantrell {

namespace {

// The kernel's process table (sysctl(3), KERN_PROC_ALL); empty when the system refuses it.
std::vector<kinfo_proc> AllProcesses() {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  constexpr u_int kQueryLength = sizeof query / sizeof query[0];
  std::vector<kinfo_proc> processes;
  // The table may grow between the size query and the read; ask again with room to spare.
  for (int attempt = 0; attempt < 8; ++attempt) {
    size_t size = 0;
    if (::sysctl(query, kQueryLength, nullptr, &size, nullptr, 0) != 0) {
      return {};
    }
    size += size / 8 + 16 * sizeof(kinfo_proc);
    processes.resize(size / sizeof(kinfo_proc));
    if (::sysctl(query, kQueryLength, processes.data(), &size, nullptr, 0) == 0) {
      processes.resize(size / sizeof(kinfo_proc));
      return processes;
    }
    if (errno != ENOMEM) {
      return {};
    }
  }
  return {};
}

// The path of the process's executable; none for a process the system does not describe here.
std::optional<std::string> ExecutableOf(pid_t pid) {
  // proc_pidpath answers the path's length, or 0 (errno set) for a process it cannot describe.
  char path[PROC_PIDPATHINFO_MAXSIZE];
  const int length = ::proc_pidpath(pid, path, sizeof path);
  if (length <= 0) {
    return std::nullopt;
  }
  return std::string(path, static_cast<size_t>(length));
}

std::optional<kinfo_proc> ProcessEntry(pid_t pid) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  kinfo_proc process{};
  size_t size = sizeof process;
  // For an id that no process has, sysctl succeeds and answers no bytes.
  if (::sysctl(query, sizeof query / sizeof query[0], &process, &size, nullptr, 0) != 0 || size < sizeof process ||
      process.kp_proc.p_pid != pid) {
    return std::nullopt;
  }
  return process;
}

// KERN_PROCARGS2 answers the argument count, the executable's path, padding, then the arguments,
// each ending in a NUL, and the environment after them.
std::vector<std::string> ArgumentsOf(pid_t pid) {
  int sizeQuery[] = {CTL_KERN, KERN_ARGMAX};
  int argumentMax = 0;
  size_t size = sizeof argumentMax;
  if (::sysctl(sizeQuery, 2, &argumentMax, &size, nullptr, 0) != 0 || argumentMax <= 0) {
    return {};
  }
  std::vector<char> buffer(static_cast<size_t>(argumentMax));
  int query[] = {CTL_KERN, KERN_PROCARGS2, pid};
  size = buffer.size();
  int count = 0;
  if (::sysctl(query, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof count) {
    return {};
  }
  std::memcpy(&count, buffer.data(), sizeof count);
  const std::string_view area(buffer.data(), size);
  size_t position = area.find('\0', sizeof count);
  position = position == std::string_view::npos ? area.size() : area.find_first_not_of('\0', position);
  std::vector<std::string> arguments;
  while (position != std::string_view::npos && position < area.size() && static_cast<int>(arguments.size()) < count) {
    const size_t end = std::min(area.find('\0', position), area.size());
    arguments.emplace_back(area.substr(position, end - position));
    position = end + 1;
  }
  return arguments;
}

std::optional<ProcessDetails> DetailsIfOf(const kinfo_proc& process, const std::string& executable) {
  const pid_t pid = process.kp_proc.p_pid;
  if (pid <= 0 || process.kp_proc.p_stat == SZOMB || ExecutableOf(pid) != executable) {
    return std::nullopt;
  }
  const timeval started = process.kp_proc.p_starttime;
  return ProcessDetails{
      .pid = pid,
      .user = process.kp_eproc.e_ucred.cr_uid,
      .startTime = static_cast<std::uint64_t>(started.tv_sec) * 1000000 + static_cast<std::uint64_t>(started.tv_usec),
      .stopped = process.kp_proc.p_stat == SSTOP,
      .arguments = ArgumentsOf(pid),
  };
}

}  // namespace

std::vector<pid_t> ChildProcessIds(pid_t parent) {
  std::vector<pid_t> children;
  for (const kinfo_proc& process : AllProcesses()) {
    if (process.kp_eproc.e_ppid == parent && process.kp_proc.p_pid > 0) {
      children.push_back(process.kp_proc.p_pid);
    }
  }
  return children;
}

std::vector<pid_t> ProcessIdsRunningFrom(const std::string& folder) {
  const std::string prefix = folder + "/";
  std::vector<pid_t> found;
  for (const kinfo_proc& process : AllProcesses()) {
    const pid_t pid = process.kp_proc.p_pid;
    if (pid <= 0 || process.kp_proc.p_stat == SZOMB) {
      continue;
    }
    if (const std::optional<std::string> path = ExecutableOf(pid); path && path->starts_with(prefix)) {
      found.push_back(pid);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool ProcessIsRunning(pid_t pid) {
  const std::optional<kinfo_proc> process = ProcessEntry(pid);
  return process && process->kp_proc.p_stat != SZOMB;
}

std::vector<ProcessDetails> ProcessesOf(const std::string& executable) {
  std::vector<ProcessDetails> found;
  for (const kinfo_proc& process : AllProcesses()) {
    if (std::optional<ProcessDetails> details = DetailsIfOf(process, executable)) {
      found.push_back(std::move(*details));
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& left, const auto& right) { return left.pid < right.pid; });
  return found;
}

std::optional<ProcessDetails> ProcessOf(pid_t pid, const std::string& executable) {
  const std::optional<kinfo_proc> process = ProcessEntry(pid);
  return process ? DetailsIfOf(*process, executable) : std::nullopt;
}

}  // namespace Vantrell

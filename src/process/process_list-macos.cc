#include "process/process_list.h"

#include <libproc.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
    // proc_pidpath answers the path's length, or 0 (errno set) for a process it cannot describe.
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int length = ::proc_pidpath(pid, path, sizeof path);
    if (length > 0 && std::string_view(path, static_cast<size_t>(length)).starts_with(prefix)) {
      found.push_back(pid);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// The kernel's entry of a running process (not a zombie), if one has the id.
std::optional<kinfo_proc> RunningProcess(pid_t pid) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  kinfo_proc process{};
  size_t size = sizeof process;
  // For an id that no process has, sysctl succeeds and answers no bytes.
  if (::sysctl(query, sizeof query / sizeof query[0], &process, &size, nullptr, 0) != 0 || size < sizeof process ||
      process.kp_proc.p_pid != pid || process.kp_proc.p_stat == SZOMB) {
    return std::nullopt;
  }
  return process;
}

}  // namespace

bool ProcessIsRunning(pid_t pid) { return RunningProcess(pid).has_value(); }

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
  const std::optional<kinfo_proc> process = RunningProcess(pid);
  if (!process) {
    return std::nullopt;
  }
  const timeval start = process->kp_proc.p_starttime;
  return static_cast<std::uint64_t>(start.tv_sec) * 1000000u + static_cast<std::uint64_t>(start.tv_usec);
}

}  // namespace Vantrell

#include "process/process_list.h"

#include <sys/sysctl.h>

#include <cerrno>

namespace Vantrell {

std::vector<pid_t> ChildProcessIds(pid_t parent) {
  std::vector<pid_t> children;
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  constexpr u_int kQueryLength = sizeof query / sizeof query[0];
  std::vector<kinfo_proc> processes;
  // The table may grow between the size query and the read; ask again with room to spare.
  for (int attempt = 0; attempt < 8; ++attempt) {
    size_t size = 0;
    if (::sysctl(query, kQueryLength, nullptr, &size, nullptr, 0) != 0) {
      return children;
    }
    size += size / 8 + 16 * sizeof(kinfo_proc);
    processes.resize(size / sizeof(kinfo_proc));
    if (::sysctl(query, kQueryLength, processes.data(), &size, nullptr, 0) == 0) {
      processes.resize(size / sizeof(kinfo_proc));
      for (const kinfo_proc& process : processes) {
        if (process.kp_eproc.e_ppid == parent && process.kp_proc.p_pid > 0) {
          children.push_back(process.kp_proc.p_pid);
        }
      }
      return children;
    }
    if (errno != ENOMEM) {
      return children;
    }
  }
  return children;
}

}  // namespace Vantrell

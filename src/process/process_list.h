#pragma once

// Lists the machine's processes by parent: what the process runner needs to kill a process tree.
// The listing is a snapshot; a process may end or start right after it is taken.

#include <sys/types.h>

#include <vector>

namespace Vantrell {

// The ids of every process whose parent process id is `parent`, zombies included. A listing the
// system refuses, or a process that vanishes while it is read, leaves those processes out: the
// callers ignore every error of a tree kill.
std::vector<pid_t> ChildProcessIds(pid_t parent);

}  // namespace Vantrell

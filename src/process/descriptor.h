#pragma once

// Pipes of the process runner, whose ends never leak into a child. Every pipe end is close-on-exec
// from the moment it exists and is numbered above the three standard descriptors, so mapping a pipe
// onto 0, 1 or 2 in a child never clobbers another end.

#include <spawn.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace Vantrell {

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Throws std::system_error when the system has no descriptor to spare.
Pipe CreatePipe();

// Makes a child close every descriptor but its three standard streams as it starts, so one that a
// library opened without close-on-exec (a cached network connection, say) never reaches a system
// tool. Adds to the spawn's file actions (after its dup2 actions) or to its attribute flags;
// returns 0 or the error number.
int CloseOtherDescriptorsInChild(posix_spawn_file_actions_t* actions, short& flags);

}  // namespace Vantrell

#pragma once

// Pipes of the process runner, whose ends never leak into a child. Every pipe end is close-on-exec
// from the moment it exists and is numbered above the three standard descriptors, so mapping a pipe
// onto 0, 1 or 2 in a child never clobbers another end.

#include <unistd.h>

#include "launcher/unique_fd.h"

namespace Vantrell {

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Throws std::system_error when the system has no descriptor to spare.
Pipe CreatePipe();

}  // namespace Vantrell

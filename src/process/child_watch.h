#pragma once

// Learning of a child's end without reaping it and without a signal handler: a descriptor that
// poll() reports readable once the child has ended. The child stays a zombie until its parent
// waits for it, so its process id cannot be reused while the runner may still signal it.

#include <sys/types.h>

#include "process/descriptor.h"

namespace Vantrell {

// `child` must be a child of this process that has not been waited for. The descriptor is
// close-on-exec. Throws std::system_error when the system cannot watch the child.
UniqueFd WatchChildEnd(pid_t child);

}  // namespace Vantrell

#pragma once

// A wider pipe for a child's output: fewer reads and wake-ups of the runner and the child when a
// tool prints much. A hint only: where the system lacks it, or refuses, nothing changes but the
// speed.

namespace Vantrell {

// Asks for a pipe buffer of 1 MiB; a refusal (the user's pipe quota) is ignored.
void WidenPipe(int descriptor) noexcept;

}  // namespace Vantrell

#pragma once

// Hints that make draining a child's large output cheaper: a wider pipe (fewer reads and
// wake-ups of the runner and the child) and huge pages for the buffer that holds the output (far
// fewer page faults). Both are hints only: where the system lacks them, or refuses, nothing
// changes but the speed.

#include <cstddef>

namespace Vantrell {

// Asks for a pipe buffer of 1 MiB; a refusal (the user's pipe quota) is ignored.
void WidenPipe(int descriptor) noexcept;

// Asks for huge pages behind the whole huge-page blocks inside [data, data + size) of a buffer
// this process owns, best before it is first written; the contents are not affected.
void AdviseHugePages(char* data, std::size_t size) noexcept;

}  // namespace Vantrell

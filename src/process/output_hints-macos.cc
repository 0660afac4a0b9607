#include "process/output_hints.h"

namespace Vantrell {

// macOS pipes size themselves (up to 64 KiB) and cannot be widened.
void WidenPipe(int) noexcept {}

// macOS offers no huge pages for ordinary memory.
void AdviseHugePages(char*, std::size_t) noexcept {}

}  // namespace Vantrell

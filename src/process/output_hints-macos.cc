#include "process/output_hints.h"

namespace Vantrell {

// macOS pipes size themselves (up to 64 KiB) and cannot be widened.
void WidenPipe(int) noexcept {}

}  // namespace Vantrell

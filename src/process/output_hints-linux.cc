#include "process/output_hints.h"

#include <fcntl.h>

namespace Vantrell {

namespace {

// The most an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr int kWidePipeBytes = 1024 * 1024;

}  // namespace

void WidenPipe(int descriptor) noexcept { ::fcntl(descriptor, F_SETPIPE_SZ, kWidePipeBytes); }

}  // namespace Vantrell

#pragma once

// Which operating system the program runs on, asked of the kernel at run time (uname), never
// decided when the program is built: the job is only done on macOS.

namespace Vantrell {

// True when the kernel calls itself "Darwin".
bool IsMacOS();

}  // namespace Vantrell

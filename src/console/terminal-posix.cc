/*
 * Answers questions about a terminal with isatty and an ioctl, asked afresh on each call.
 */
#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Vantrell {

bool IsTerminal(int descriptor) { return isatty(descriptor) == 1; }

std::optional<int> TerminalColumns(int descriptor) {
  if (!IsTerminal(descriptor)) {
    return std::nullopt;
  }
  winsize size{};
  // A terminal that was never given a size reports 0 columns.
  if (ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return static_cast<int>(size.ws_col);
}

}  // namespace Vantrell

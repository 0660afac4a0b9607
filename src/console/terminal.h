#pragma once

// What the program needs to know of the terminal behind a descriptor.

#include <optional>

namespace Vantrell {

bool IsTerminal(int descriptor);

// The terminal's current column count; absent when the descriptor is no terminal or the count
// cannot be read or is not positive.
std::optional<int> TerminalColumns(int descriptor);

}  // namespace Vantrell

#pragma once

// Swaps two paths in one step: afterwards each name points at what the other pointed at, and no
// moment exists at which either name is missing. Both must exist on the same volume. Used to put a
// complete new bundle in place of the installed one, so a Mac is never without a working copy.
//
// Throws std::system_error with the operating system's error when the system refuses the exchange
// (a volume that cannot swap, a busy or missing path); both paths are then as they were.

#include <string>

namespace Vantrell {

void ExchangePaths(const std::string& first, const std::string& second);

}  // namespace Vantrell

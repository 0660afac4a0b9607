#pragma once

// Removes a folder with everything in it, in this process, without starting a tool: the clean-up a
// stopped run does when no tool may run any more. It never follows a symbolic link (a link is
// removed, not what it points to) and works through descriptors of the folders it has opened, so a
// folder swapped for a link during the walk cannot lead it elsewhere. It stays on the volume of the
// path: what is mounted inside is not entered.

#include <string>

namespace Vantrell {

// 0 when nothing is left at the path (also when nothing was there), else the errno of the first
// entry that could not be removed; the walk removes all it can.
int RemoveTree(const std::string& path) noexcept;

}  // namespace Vantrell

#pragma once

// Whether a tree (an application bundle) is one account's alone: what runs from it then runs only
// that account's code. Links are not followed; a link counts only when it is the account's and
// stays inside the tree (a relative target without ".."), as a bundle's framework links do.

#include <sys/types.h>

#include <string>

namespace Vantrell {

// True when the path and everything below it belong to `owner` and nothing in it may be written by
// group or others. False for anything that cannot be read, and when nothing is at the path.
bool BelongsWhollyTo(const std::string& path, uid_t owner) noexcept;

}  // namespace Vantrell

#pragma once

// Whether root alone can change a folder and everything in it: what launchd runs as root must be
// nobody else's to replace.
//
// The folder and every entry below it must belong to root, and neither their group nor others may
// write any of them. The walk follows no link: a link is examined as itself, and it must lead to
// something inside the folder, since what it leads to elsewhere may be another account's.

#include <optional>
#include <string>

namespace Vantrell {

// The first reason why root alone cannot change the folder at `path` ("/Applications/RustDesk.app/
// Contents/MacOS/RustDesk belongs to uid 502"), or none when root alone can. Nothing there, or
// something that cannot be examined, is a reason too.
std::optional<std::string> WhyNotRootOnly(const std::string& path);

}  // namespace Vantrell

#pragma once

// Finds the program a run starts: a name with a slash is taken as a path (a directory is refused),
// a bare name is looked up in PATH, where the effective user must be allowed to execute it.
// Throws a start failure when there is no such program.

#include <string>

namespace Vantrell {

std::string ProgramPath(const std::string& fileName);

}  // namespace Vantrell

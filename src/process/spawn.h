#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Vantrell {

// Starts the program with the three pipe ends as its standard streams; returns 0 or the error
// number with which the system refused. The child gets default signal dispositions and an empty
// signal mask, whatever this process has set for itself, and no other descriptor of it. With a
// workingFolder descriptor (not kCurrentFolder) the child starts in that folder, whatever its path
// leads to now.
inline constexpr int kCurrentFolder = -1;
int Spawn(const std::string& path, std::vector<char*>& argv, int input, int output, int errorOutput, pid_t& child,
          int workingFolder = kCurrentFolder);

}  // namespace Vantrell

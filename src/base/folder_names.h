#pragma once

// Listing an open folder by its descriptor, so that a caller that opened it without following
// links lists that very folder and not whatever its path names by now.

#include <string>
#include <vector>

namespace Vantrell {

// The names in the open folder, "." and ".." left out, sorted. The listing reads through a
// descriptor of its own, so `folder` is left as it was. Throws std::system_error ("Cannot list
// '<path>'").
std::vector<std::string> FolderNames(int folder, const std::string& path);

}  // namespace Vantrell

#pragma once

// Reading a small regular file whole through an open folder, following no link: what a run as root
// reads of files that another account may have planted (a link to a device, a FIFO that never
// answers, a file without end).

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace Vantrell {

struct PlainFile {
  std::string bytes;
  uid_t owner = 0;
  gid_t group = 0;
  // The permission bits.
  mode_t mode = 0;
  nlink_t links = 0;
};

// None when nothing is at the name, or a link, something that is not a regular file, a file of more
// than `limit` bytes, or one that cannot be opened or read.
std::optional<PlainFile> ReadPlainFile(int folder, const std::string& name, std::size_t limit);

}  // namespace Vantrell

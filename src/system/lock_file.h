#pragma once

// The lock file that runs take turns on: an exclusive advisory lock (flock) on a file that only its
// owner and its folder's group may open. It is opened without following a link and close-on-exec,
// so no tool the run starts inherits it; the system releases the lock when the descriptor closes,
// also when a run dies.
//
// A missing file is made with mode 0640 and the group of its folder (on a Mac, /Applications'
// admin), so that root runs and administrator runs share it and no other account can open it, let
// alone hold it. An existing file is refused with a VantrellException when it is not a regular
// file, when it has other hard links (another name of it may be any file, whose mode must not
// change), when its mode grants others any permission, or when its group is not the folder's and
// may read or write it: then anyone, or that group, might hold it. Only when the file belongs to
// the effective user are such a group and mode set back to the folder's and 0640 instead.

#include <string>

#include "base/unique_fd.h"

namespace Vantrell {

class LockFile {
 public:
  // Throws a VantrellException for a refused file, std::system_error for any other failure.
  static LockFile Open(const std::string& path);

  // Takes the lock when it is free; false while another holder has it. Throws std::system_error.
  bool TryTake();

 private:
  LockFile(std::string path, UniqueFd descriptor) : path_(std::move(path)), descriptor_(std::move(descriptor)) {}

  std::string path_;
  UniqueFd descriptor_;
};

// Takes an exclusive flock on the descriptor without waiting: false while another holder has it.
// Throws std::system_error (naming what) for any other failure.
bool TryLockExclusive(int descriptor, const std::string& what);

}  // namespace Vantrell

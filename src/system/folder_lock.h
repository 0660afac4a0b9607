#pragma once

// An exclusive advisory lock (flock) on a folder, held for as long as the FolderLock lives, so that
// runs working in that folder take turns. The folder itself is opened (O_RDONLY | O_DIRECTORY,
// close-on-exec, so no tool the run starts inherits it): a folder cannot be swapped for a planted
// file the way a lock file could, and root and administrator runs can both open it. The system
// releases the lock when the descriptor closes, also when a run dies.

#include <optional>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace Vantrell {

class FolderLock {
 public:
  // The lock when it was free, none when another holder has it. Throws std::system_error when the
  // folder cannot be opened or locked for any other reason.
  static std::optional<FolderLock> TryTake(const std::string& folder);

 private:
  explicit FolderLock(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}

  UniqueFd descriptor_;
};

}  // namespace Vantrell

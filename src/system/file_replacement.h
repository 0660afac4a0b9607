#pragma once

// Replacing a file in a folder as a whole: a reader sees the old text or the new one, never a part,
// and a failure or a crash on the way leaves the old file as it was.
//
// The new bytes go into a temporary file of the same folder under an unpredictable name with the
// caller's prefix, locked from before it has that name (system/temporary_file.h), which is given
// its owner and mode and synced to the disk (system/disk_sync.h), then renamed over the name
// (renameat); the folder is synced after. On any failure the temporary file is removed. Before
// writing, temporary files of that prefix left by earlier runs are removed when they belong to one
// of the given owners and nobody holds their lock, so a run never removes the temporary file of
// another run that writes at the same time. The name is never followed:
// a symbolic link, a file that is not a regular one and a file with other hard links at the name
// are refused with a Failure and left as they are, or, where the caller says so, replaced like any
// file (a link itself, never what it leads to). The file's inode changes on each replacement.

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "system/folders_below.h"

namespace Vantrell {

// What is at the name when a file is there already.
enum class ReplacedEntry {
  // Only a regular file without other hard links, which keeps its permission bits.
  KeepsItsMode,
  // Whatever it is (a folder aside), with the new file's mode: nothing of it is trusted.
  AnyGetsTheNewMode,
};

struct FileReplacement {
  FileOwner owner;
  // Of a file that does not exist yet; a replaced file keeps its permission bits.
  mode_t newFileMode;
  std::string_view temporaryPrefix;
  std::span<const uid_t> staleOwners;
  ReplacedEntry replaced = ReplacedEntry::KeepsItsMode;
  // Called once the new file is written and synced, with the rename that puts it in place, which it
  // must call; the rename happens at once when it is empty. What it throws fails the replacement.
  std::function<void(const std::function<void()>& rename)> aroundRename = {};
};

// `folderPath` names `folder` in messages, `what` begins every failure's message ("Could not
// write ..."). Failures are std::system_error or Failure.
void ReplaceFile(int folder, const std::string& folderPath, const std::string& name, std::string_view bytes,
                 const FileReplacement& replacement, const std::string& what);

}  // namespace Vantrell

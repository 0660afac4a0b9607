#pragma once

// Opening and making folders below a folder one name at a time, following no link: whoever may
// write in a folder on the way (a user in their own home) cannot lead the caller elsewhere.
//
// Each folder is opened with openat and O_NOFOLLOW; a missing one is made with mkdirat, then
// opened the same way and given its owner and mode. A link in place of a folder is refused with a
// Failure that names it. Folders that exist are left as they are.

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace Vantrell {

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct FolderBelow {
  std::string_view name;
  mode_t mode;  // of a folder that has to be made
};

// `basePath` names `base` in messages, `what` begins every failure's message ("Could not write
// ..."). Answers the last folder, open.
UniqueFd OpenOrMakeFolders(int base, const std::string& basePath, std::span<const FolderBelow> folders, FileOwner owner,
                           const std::string& what);

// Opens the folders one name at a time, following no link and making none; an invalid descriptor
// when one is missing, is a link or cannot be opened.
UniqueFd OpenFoldersBelow(int base, std::span<const FolderBelow> folders);

// The failure of an open without following that failed with `error`: a symbolic link at the name
// is named as such (Linux answers ENOTDIR for a link opened as a folder, macOS ELOOP), anything
// else is the system's own failure.
[[noreturn]] void ThrowNoFollowFailure(int error, int folder, const std::string& name, const std::string& namePath,
                                       const std::string& what);

// Joins a folder's path and a name with one "/".
std::string PathBelow(const std::string& folder, std::string_view name);

}  // namespace Vantrell

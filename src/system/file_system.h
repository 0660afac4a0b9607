#pragma once

// What is at a path, the names in a folder, and the two plain changes the installer makes: a
// rename and a new folder. Failures are std::system_error with the file system's message.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrell {

// Something that is not a folder at the path, a link followed.
bool IsFile(const std::string& path);
// A folder at the path, a link followed.
bool IsFolder(const std::string& path);
// Anything at the path, a link included, without following it.
bool IsPresent(const std::string& path);

// What is at the path itself, a link not followed.
struct EntryStatus {
  uid_t owner = 0;
  bool isFolder = false;
};
// None when nothing there can be looked at.
std::optional<EntryStatus> EntryStatusAt(const std::string& path);

// The names in the folder that begin with prefix, sorted.
std::vector<std::string> NamesStartingWith(const std::string& folder, std::string_view prefix);

// The permission bits of what the path leads to. Throws "Cannot look at '<path>'".
mode_t PermissionsOf(const std::string& path);

// Throws "Cannot rename '<from>' to '<to>'".
void Rename(const std::string& from, const std::string& to);
// Throws "Cannot create '<path>'", also when something is there already.
void MakeFolder(const std::string& path, mode_t mode);

}  // namespace Vantrell

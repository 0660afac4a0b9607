#pragma once

// Writes RustDesk's client configuration file below an account's home folder, following no link
// that anyone may have planted there.
//
// The home folder is handed in open (system/accounts.h: it may be reached through links). Below
// it, each folder of the path is opened without following a link, and a missing one is made
// (Library and Library/Preferences with mode 0700, com.carriez.RustDesk with 0755), belonging to
// the account. The file is replaced as a whole (system/file_replacement.h): it belongs to the
// account after every write, with the mode it had, or the given mode when it is new. A link at
// any of these names, a file that is not a regular one and a file with more than one hard link
// are refused and left as they are.

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "system/folders_below.h"

namespace Vantrell {

struct ClientConfigTarget {
  int home = -1;
  std::string homePath;
  FileOwner owner;
  mode_t newFileMode = 0644;
  // Around the rename of the new file into place (system/file_replacement.h).
  std::function<void(const std::function<void()>& rename)> aroundRename = {};
};

// Temporary files of earlier runs that belong to the target's owner or to root are removed first.
// Failures are thrown: a std::system_error ("Could not write PATH: REASON") when the system refuses,
// a Failure for a link or a file that is not a plain one.
void WriteClientConfigFile(const ClientConfigTarget& target, std::string_view text);

}  // namespace Vantrell

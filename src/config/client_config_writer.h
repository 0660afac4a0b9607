#pragma once

// Writes RustDesk's client configuration file below a user's home folder, following no link that
// anyone may have planted there.
//
// The home folder itself may be a symbolic link (a relocated home), and so may the folders above
// it; below it, each folder of the path and the file are opened one by one without following a
// link, and a link at any of them is refused with a failure that names it. The folders are never
// created. A missing file is created (mode 0644 under the caller's file-creation mask); a file
// that exists is opened as it is, checked, and only then emptied and rewritten in place, so it
// keeps its owner, mode and inode. A file with more than one hard link is refused and left as it
// is: rewriting it would rewrite the file of its other names too.

#include <string>
#include <string_view>

namespace Vantrell {

// Who owns a file the writer creates.
enum class CreatedFileOwner {
  // The running process, as the system gives it.
  Process,
  // The owner and group of the folder that holds it: a run as root writes a file that the user,
  // and RustDesk running as the user, can still save into.
  Folder,
};

// `shownPath` is the file's path as messages show it. Failures are thrown: a std::system_error
// ("Could not write PATH: REASON") when the system refuses, a Failure for a link or a file that is
// not a plain one. A file this call created is removed again when writing it fails.
void WriteClientConfigFile(const std::string& home, const std::string& shownPath, std::string_view text,
                           CreatedFileOwner owner);

}  // namespace Vantrell

#pragma once

// A file that appears under its final name only when it is complete. The bytes go into a private
// file (mkstemp, mode 0600) in the target's folder; Commit renames it onto the target, which
// replaces whatever is there (a symlink included) without following or opening it. Until Commit,
// the target is untouched; a StagedFile destroyed without Commit removes its private file.
// RemoveLeftovers removes the private files that an interrupted earlier run left beside a target.
//
// Failures are std::system_error with the file system's message.

#include <span>
#include <string>

#include "base/unique_fd.h"

namespace Vantrell {

class StagedFile {
 public:
  explicit StagedFile(std::string target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void Write(std::span<const char> bytes);
  // Empties the private file: the next Write starts at its first byte again.
  void Restart();
  void Commit();

  // Removes the regular files beside target that are named as its private files are and belong to
  // the effective user. Links, folders and other users' files of such a name stay, and so does a
  // file that cannot be removed: what is left costs only room.
  static void RemoveLeftovers(const std::string& target);

 private:
  std::string target_;
  std::string privatePath_;
  UniqueFd descriptor_;
  bool committed_ = false;
};

}  // namespace Vantrell

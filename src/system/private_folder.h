#pragma once

// Folders of one run that no other account can enter or foresee, and their removal.
//
// A PrivateFolder is made with mkdtemp (mode 0700, owned by the effective user, six random letters
// and digits at the end of its name) and held open for as long as the object lives: it holds an
// exclusive flock on itself (where the volume can lock folders), so that the clean-up of another
// run tells a live folder from one that a killed run left behind, and it can tell whether a name still leads to it (a
// folder moved away and replaced by another, or by a link, is not it).
//
// Failures are std::system_error with the file system's message.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace Vantrell {

class PrivateFolder {
 public:
  // pathTemplate ends in "XXXXXX", which mkdtemp replaces.
  static PrivateFolder Make(const std::string& pathTemplate);

  // Where the folder was made, or last moved to.
  const std::string& Path() const { return path_; }
  // The random part of the name it was made with: what replaced "XXXXXX".
  const std::string& RandomPart() const { return randomPart_; }
  // Whether path names this folder now: a real folder (not a link) with its device and inode.
  bool IsAt(const std::string& path) const;
  // Sets the folder's permission bits through its descriptor, whatever its name leads to now.
  void SetMode(mode_t mode) const;
  // Renames Path() to `to`, which becomes Path().
  void MoveTo(const std::string& to);

  // Whether the folder is to stay when its run ends: a volume is still mounted in it (a later
  // run detaches it and removes the folder), or it has been put in place for good.
  bool IsKept() const { return kept_; }
  void Keep() { kept_ = true; }

 private:
  PrivateFolder(std::string path, UniqueFd descriptor, dev_t device, ino_t inode)
      : path_(std::move(path)),
        randomPart_(path_.substr(path_.size() - 6)),
        descriptor_(std::move(descriptor)),
        device_(device),
        inode_(inode) {}

  std::string path_;
  std::string randomPart_;
  UniqueFd descriptor_;
  dev_t device_;
  ino_t inode_;
  bool kept_ = false;
};

// The folders in `folder` named `prefix` and six letters or digits, as PrivateFolder::Make names
// them, that are real folders of the effective user and that no live PrivateFolder holds: what
// runs that were killed left behind. Sorted by name.
std::vector<std::string> LeftoverPrivateFolders(const std::string& folder, const std::string& prefix);

// Removes path and everything below it without following a link (a link is removed, not what it
// leads to) and without entering another volume mounted below it. Nothing at the path is no
// failure. Throws std::system_error naming the first entry that could not be removed.
void RemoveTree(const std::string& path);

}  // namespace Vantrell

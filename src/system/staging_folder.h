#pragma once

// A run's own folder beside the installed bundle, in a folder that others may write in
// (/Applications is writable by group admin). It is made with mkdtemp (mode 0700, owned by the
// effective user) and held open; everything inside is reached through that descriptor and the
// parent's, never by a path through the parent, so nobody who renames entries of the parent can
// lead a write, a swap or a removal elsewhere.
//
// A marker file inside says how far the run came: "copying" from the start, then the copy's device
// and inode once it is complete. The copy itself, named without ".app", is no application to
// Finder or Launchpad. A later run acts only on folders proven a run's own (OpenOwn).
//
// Failures are std::system_error with the file system's message.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace Vantrell {

// What a staging folder holds, by its marker and the copy's identity.
enum class StagedCopy {
  // Marked "copying", or a marker without a readable record: a copy that may be partial.
  Unfinished,
  // The complete copy that the marker records.
  Complete,
  // Not the recorded copy, or none: after an exchange, the bundle that was installed before.
  Replaced,
};

class StagingFolder {
 public:
  // The copy's name inside the folder.
  static constexpr std::string_view kCopyName = "RustDesk";

  // Makes parentPath/prefix + six random letters and digits and marks it "copying".
  static StagingFolder Make(const std::string& parentPath, std::string_view prefix);
  // The entry `name` of the open folder `parent`, if it is proven a run's own: a real folder (not a
  // link) of mode 0700, owned by the effective user, holding a marker file that is a regular file
  // of the effective user's. None otherwise, and for anything that cannot be looked at.
  static std::optional<StagingFolder> OpenOwn(int parent, const std::string& parentPath, const std::string& name);

  const std::string& Path() const { return path_; }
  std::string CopyPath() const { return path_ + "/" + std::string(kCopyName); }
  // The held folder: a tool run with it as its working folder writes into this very folder.
  int Descriptor() const { return folder_.Get(); }

  StagedCopy Copy() const;
  // Whether its name in the parent still leads to this folder: nobody moved it away or put
  // something else there.
  bool IsAtItsName() const;
  // After the copy is made inside: gives it `mode` through its descriptor and marks it complete
  // with its device and inode. Throws when the copy is not a real folder.
  void MarkCopyComplete(mode_t mode);
  // Puts the copy at `bundleName` in the parent in one step: exchanged with what is there (which
  // then lies in this folder under the copy's name), or moved where nothing is.
  void PutCopyInPlace(const std::string& bundleName);
  // Moves the copy to `bundleName` in the parent only where nothing is there.
  void MoveCopyTo(const std::string& bundleName);
  // Removes everything in the folder through its descriptor, then the folder's own name in the
  // parent while that still leads to this folder.
  void Remove();

 private:
  StagingFolder(UniqueFd parent, UniqueFd folder, std::string name, std::string path);
  std::string Description(const std::string& bundleName) const;

  UniqueFd parent_;
  UniqueFd folder_;
  std::string name_;
  std::string path_;
};

}  // namespace Vantrell

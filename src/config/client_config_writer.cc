#include "config/client_config_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/failure.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "config/client_config_file.h"

namespace Vantrell {

namespace {

// Another run or the user may remove the file between the exclusive create and the plain open;
// the create is then tried again, a few times at most.
constexpr int kOpenAttempts = 3;

[[noreturn]] void ThrowWriteError(int error, const std::string& shownPath) {
  ThrowSystemError(error, "Could not write " + shownPath);
}

// An open without following that failed: a symbolic link in the name's place is named as such
// (Linux answers ENOTDIR for a link opened as a folder, macOS ELOOP); anything else is the
// system's own failure.
[[noreturn]] void ThrowOpenFailure(int error, int folder, const std::string& name, const std::string& namePath,
                                   const std::string& shownPath) {
  struct stat status {};
  if ((error == ELOOP || error == ENOTDIR) && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    throw Failure(FailureType::kIOException,
                  "Could not write " + shownPath + ": " + namePath + " is a symbolic link, which is not followed");
  }
  ThrowWriteError(error, shownPath);
}

struct OpenedFile {
  UniqueFd descriptor;
  bool created = false;
};

// Non-blocking, so that a FIFO in the file's place cannot hold the run up.
OpenedFile OpenFile(int folder, const std::string& namePath, const std::string& shownPath) {
  const std::string name(kClientConfigFileName);
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 1;; ++attempt) {
    UniqueFd created(::openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
    if (created.IsValid()) {
      return {std::move(created), true};
    }
    if (errno != EEXIST) {
      ThrowWriteError(errno, shownPath);
    }
    UniqueFd existing(::openat(folder, name.c_str(), kFlags));
    if (existing.IsValid()) {
      return {std::move(existing), false};
    }
    if (errno != ENOENT || attempt == kOpenAttempts) {
      ThrowOpenFailure(errno, folder, name, namePath, shownPath);
    }
  }
}

void Rewrite(const OpenedFile& file, int folder, std::string_view text, CreatedFileOwner owner,
             const std::string& shownPath) {
  const int descriptor = file.descriptor.Get();
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    ThrowWriteError(errno, shownPath);
  }
  if (!S_ISREG(status.st_mode)) {
    throw Failure(FailureType::kIOException, "Could not write " + shownPath + ": not a regular file");
  }
  if (file.created) {
    if (owner == CreatedFileOwner::Folder) {
      struct stat folderStatus {};
      if (::fstat(folder, &folderStatus) != 0 || ::fchown(descriptor, folderStatus.st_uid, folderStatus.st_gid) != 0) {
        ThrowWriteError(errno, shownPath);
      }
    }
  } else {
    if (status.st_nlink > 1) {
      throw Failure(FailureType::kIOException, "Could not write " + shownPath + ": the file has " +
                                                   std::to_string(status.st_nlink) +
                                                   " hard links, so it is left as it is");
    }
    if (::ftruncate(descriptor, 0) != 0) {
      ThrowWriteError(errno, shownPath);
    }
  }
  if (const int error = WriteAll(descriptor, text); error != 0) {
    ThrowWriteError(error, shownPath);
  }
}

}  // namespace

void WriteClientConfigFile(const std::string& home, const std::string& shownPath, std::string_view text,
                           CreatedFileOwner owner) {
  UniqueFd folder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsValid()) {
    ThrowWriteError(errno, shownPath);
  }
  std::string folderPath = home;
  for (const std::string_view folderName : kClientConfigFolders) {
    const std::string name(folderName);
    const std::string namePath = JoinPath(folderPath, name);
    UniqueFd inner(::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!inner.IsValid()) {
      ThrowOpenFailure(errno, folder.Get(), name, namePath, shownPath);
    }
    folder = std::move(inner);
    folderPath = namePath;
  }
  OpenedFile file = OpenFile(folder.Get(), JoinPath(folderPath, kClientConfigFileName), shownPath);
  try {
    Rewrite(file, folder.Get(), text, owner, shownPath);
    // Closing can report a write that did not reach the disk.
    if (::close(file.descriptor.Release()) != 0) {
      ThrowWriteError(errno, shownPath);
    }
  } catch (...) {
    if (file.created) {
      ::unlinkat(folder.Get(), std::string(kClientConfigFileName).c_str(), 0);
    }
    throw;
  }
}

}  // namespace Vantrell

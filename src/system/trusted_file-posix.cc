#include "system/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/fd_io.h"

namespace Vantrell {

namespace {

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string OwnersText(std::span<const uid_t> owners) {
  std::string text;
  for (const uid_t owner : owners) {
    if (!text.empty()) {
      text += " or ";
    }
    text += owner == 0 ? "root" : "uid " + std::to_string(owner);
  }
  return text;
}

// Why something that the trusted owners alone may write is not that, for the file or its folder.
std::optional<std::string> OwnAndModeDistrust(const struct stat& status, const std::string& what,
                                              std::span<const uid_t> owners) {
  if (std::find(owners.begin(), owners.end(), status.st_uid) == owners.end()) {
    return what + " belongs to uid " + std::to_string(status.st_uid) + ", not to " + OwnersText(owners);
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return what + " is writable by group or others (mode " + ModeText(status.st_mode) + ")";
  }
  return std::nullopt;
}

}  // namespace

TrustedFile OpenTrustedFile(const std::filesystem::path& folder, const std::string& name, std::span<const uid_t> owners,
                            const std::optional<std::filesystem::path>& uncheckedFrom) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {};
    }
    ThrowSystemError(errno, "Could not read " + (folder / name).string());
  }
  const std::filesystem::path canonical(resolved.get());
  const std::string shown = (folder / name).string();

  UniqueFd folderFd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.IsValid()) {
    ThrowSystemError(errno, "Could not read " + shown);
  }
  // Non-blocking, so that a FIFO in the file's place cannot hold the run up.
  UniqueFd file(::openat(folderFd.Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat status {};
  if (!file.IsValid()) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return {};
    }
    if (error == ELOOP && ::fstatat(folderFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      if (::fstatat(folderFd.Get(), name.c_str(), &status, 0) != 0 && errno == ENOENT) {
        return {};
      }
      return {UniqueFd(), "it is a symbolic link"};
    }
    ThrowSystemError(error, "Could not read " + shown);
  }
  if (::fstat(file.Get(), &status) != 0) {
    ThrowSystemError(errno, "Could not read " + shown);
  }
  // A folder at the name is a settings file that cannot be trusted, not an absent one.
  if (S_ISDIR(status.st_mode)) {
    return {UniqueFd(), "it is a folder"};
  }
  if (!S_ISREG(status.st_mode)) {
    return {UniqueFd(), "it is not a regular file"};
  }
  if (std::optional<std::string> distrust = OwnAndModeDistrust(status, "it", owners)) {
    return {UniqueFd(), std::move(distrust)};
  }
  if (::fstat(folderFd.Get(), &status) != 0) {
    ThrowSystemError(errno, "Could not read " + shown);
  }
  if (std::optional<std::string> distrust = OwnAndModeDistrust(status, "its folder " + canonical.string(), owners)) {
    return {UniqueFd(), std::move(distrust)};
  }
  for (std::filesystem::path above = canonical.parent_path(); !uncheckedFrom || above != *uncheckedFrom;
       above = above.parent_path()) {
    if (::stat(above.c_str(), &status) != 0) {
      ThrowSystemError(errno, "Could not read " + shown);
    }
    if (status.st_uid != 0) {
      return {UniqueFd(), "the folder " + above.string() + " above it belongs to uid " + std::to_string(status.st_uid) +
                              ", not to root"};
    }
    if ((status.st_mode & S_IWOTH) != 0) {
      return {UniqueFd(), "the folder " + above.string() + " above it is writable by others (mode " +
                              ModeText(status.st_mode) + ")"};
    }
    if (above == above.root_path()) {
      break;
    }
  }
  return {std::move(file), std::nullopt};
}

}  // namespace Vantrell

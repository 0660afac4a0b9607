#include "system/root_only_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/folder_names.h"
#include "base/unique_fd.h"
#include "system/folders_below.h"

namespace Vantrell {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<std::string> WhyNotRootOwned(const struct stat& status, const std::string& path) {
  if (status.st_uid != 0) {
    return path + " belongs to uid " + std::to_string(status.st_uid) + ", not to root";
  }
  if (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWGRP) != 0) {
    return path + " can be written by its group";
  }
  if (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWOTH) != 0) {
    return path + " can be written by others";
  }
  return std::nullopt;
}

std::optional<std::string> WhyLinkLeadsOut(const std::string& link, const std::string& top) {
  char resolved[PATH_MAX];
  if (::realpath(link.c_str(), resolved) == nullptr) {
    return link + " is a link that leads nowhere";
  }
  const std::string target = resolved;
  if (target != top && !target.starts_with(top + "/")) {
    return link + " is a link to " + target + ", outside " + top;
  }
  return std::nullopt;
}

std::optional<std::string> WhyNotRootOnlyBelow(int folder, const std::string& path, const std::string& top) {
  std::vector<std::string> names;
  try {
    names = FolderNames(folder, path);
  } catch (const std::system_error& failure) {
    return failure.what();
  }
  for (const std::string& name : names) {
    const std::string entryPath = PathBelow(path, name);
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return entryPath + " cannot be examined: " + std::strerror(errno);
    }
    std::optional<std::string> reason = WhyNotRootOwned(status, entryPath);
    if (!reason && S_ISLNK(status.st_mode)) {
      reason = WhyLinkLeadsOut(entryPath, top);
    }
    if (!reason && S_ISDIR(status.st_mode)) {
      const UniqueFd inner(::openat(folder, name.c_str(), kFolderFlags));
      reason = inner.IsValid() ? WhyNotRootOnlyBelow(inner.Get(), entryPath, top)
                               : entryPath + " cannot be opened: " + std::strerror(errno);
    }
    if (reason) {
      return reason;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WhyNotRootOnly(const std::string& path) {
  const UniqueFd folder(::open(path.c_str(), kFolderFlags));
  struct stat status {};
  if (!folder.IsValid()) {
    const int error = errno;
    if (::lstat(path.c_str(), &status) != 0) {
      return "nothing is at " + path;
    }
    return S_ISLNK(status.st_mode) ? path + " is a link"
                                   : path + " cannot be opened as a folder: " + std::strerror(error);
  }
  if (::fstat(folder.Get(), &status) != 0) {
    return path + " cannot be examined: " + std::strerror(errno);
  }
  if (std::optional<std::string> reason = WhyNotRootOwned(status, path)) {
    return reason;
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return path + " cannot be resolved: " + std::strerror(errno);
  }
  return WhyNotRootOnlyBelow(folder.Get(), path, resolved);
}

}  // namespace Vantrell

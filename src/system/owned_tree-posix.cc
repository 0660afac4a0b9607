#include "system/owned_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "base/folder_names.h"
#include "base/unique_fd.h"

namespace Vantrell {
namespace {

// A link's target that stays inside the folder holding it, or below.
bool StaysInside(std::string_view target) {
  if (target.empty() || target.front() == '/') {
    return false;
  }
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    if (target.substr(0, slash) == "..") {
      return false;
    }
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
  }
  return true;
}

bool EntryBelongsTo(int parent, const std::string& name, const std::string& path, uid_t owner) {
  struct stat status {};
  if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != owner) {
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 1);
    const ssize_t length = readlinkat(parent, name.c_str(), target.data(), target.size());
    return length >= 0 && static_cast<std::size_t>(length) < target.size() &&
           StaysInside(std::string_view(target.data(), static_cast<std::size_t>(length)));
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    return S_ISREG(status.st_mode);
  }
  const UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.IsValid()) {
    return false;
  }
  for (const std::string& inner : FolderNames(folder.Get(), path)) {
    if (!EntryBelongsTo(folder.Get(), inner, path + "/" + inner, owner)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool BelongsWhollyTo(const std::string& path, uid_t owner) noexcept {
  try {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const UniqueFd parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.IsValid() && EntryBelongsTo(parent.Get(), path.substr(slash + 1), path, owner);
  } catch (...) {
    return false;
  }
}

}  // namespace Vantrell

#include "process/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "process/start_failure.h"

namespace Vantrell {

namespace {

bool InFileGroup(gid_t group) {
  if (::getegid() == group) {
    return true;
  }
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int filled = ::getgroups(count, groups.data());
  return filled > 0 && std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}

// The superuser may run a file with any execute bit; everyone else needs the bit of their class.
bool EffectiveUserMayExecute(const struct stat& file) {
  const uid_t user = ::geteuid();
  if (user == 0) {
    return (file.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  }
  if (file.st_uid == user) {
    return (file.st_mode & S_IXUSR) != 0;
  }
  if (InFileGroup(file.st_gid)) {
    return (file.st_mode & S_IXGRP) != 0;
  }
  return (file.st_mode & S_IXOTH) != 0;
}

// A bare name is looked up in PATH only: empty entries are skipped, never read as ".".
std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return std::nullopt;
  }
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    if (!directory.empty()) {
      std::string candidate(directory);
      if (candidate.back() != '/') {
        candidate += '/';
      }
      candidate += name;
      struct stat file {};
      if (::stat(candidate.c_str(), &file) == 0 && !S_ISDIR(file.st_mode) && EffectiveUserMayExecute(file)) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string ProgramPath(const std::string& fileName) {
  if (fileName.find('/') == std::string::npos) {
    std::optional<std::string> found = FindOnPath(fileName);
    if (!found) {
      ThrowSystemStartFailure(fileName, ENOENT, fileName);
    }
    return std::move(*found);
  }
  struct stat file {};
  if (::stat(fileName.c_str(), &file) == 0 && S_ISDIR(file.st_mode)) {
    ThrowStartFailure(fileName,
                      std::make_exception_ptr(Failure(FailureType::kInvalidOperationException,
                                                      "The file name '" + fileName + "' must not name a directory.")));
  }
  return fileName;
}

}  // namespace Vantrell

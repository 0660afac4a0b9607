#include "system/staging_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "base/fd_io.h"
#include "system/path_exchange.h"
#include "system/private_folder.h"

namespace Vantrell {
namespace {

constexpr const char* kMarkerName = "marker";
constexpr const char* kNewMarkerName = "marker.new";
constexpr std::string_view kCopying = "copying\n";
constexpr std::string_view kCompleteWord = "complete";
// A marker holds one short line; anything longer is no marker of a run.
constexpr std::size_t kMarkerLimit = 128;

UniqueFd OpenFolderAt(int parent, const std::string& name) {
  return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsRunsOwnFolder(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 07777) == 0700;
}

void WriteMarker(int folder, const char* name, std::string_view text, const std::string& path) {
  const UniqueFd marker(
      openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600)));
  const int error = marker.IsValid() ? WriteAll(marker.Get(), text) : errno;
  if (error != 0) {
    ThrowSystemError(error, "Cannot write the marker of '" + path + "'");
  }
}

// The marker's record of the complete copy, if it holds one.
std::optional<std::pair<dev_t, ino_t>> RecordedCopy(int folder) {
  const UniqueFd marker(openat(folder, kMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (!marker.IsValid() || ReadToEnd(marker.Get(), text, kMarkerLimit).error != 0) {
    return std::nullopt;
  }
  std::istringstream fields(text);
  std::string word;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!(fields >> word >> device >> inode) || word != kCompleteWord) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<dev_t>(device), static_cast<ino_t>(inode));
}

}  // namespace

StagingFolder::StagingFolder(UniqueFd parent, UniqueFd folder, std::string name, std::string path)
    : parent_(std::move(parent)), folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}

StagingFolder StagingFolder::Make(const std::string& parentPath, std::string_view prefix) {
  UniqueFd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.IsValid()) {
    ThrowSystemError(errno, "Cannot open '" + parentPath + "'");
  }
  std::string path = parentPath + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    ThrowSystemError(errno, "Cannot create a staging folder '" + path + "'");
  }
  std::string name = path.substr(parentPath.size() + 1);
  UniqueFd folder = OpenFolderAt(parent.Get(), name);
  struct stat status {};
  // Between mkdtemp and the open, someone who may write in the parent could have put another
  // folder at the name; only the one made here is 0700 and the effective user's.
  if (!folder.IsValid() || fstat(folder.Get(), &status) != 0 || !IsRunsOwnFolder(status)) {
    ThrowSystemError(folder.IsValid() ? EEXIST : errno,
                     "Cannot open the staging folder '" + path + "' that was just made");
  }
  WriteMarker(folder.Get(), kMarkerName, kCopying, path);
  return StagingFolder(std::move(parent), std::move(folder), std::move(name), std::move(path));
}

std::optional<StagingFolder> StagingFolder::OpenOwn(int parent, const std::string& parentPath,
                                                    const std::string& name) {
  UniqueFd folder = OpenFolderAt(parent, name);
  struct stat status {};
  if (!folder.IsValid() || fstat(folder.Get(), &status) != 0 || !IsRunsOwnFolder(status)) {
    return std::nullopt;
  }
  struct stat marker {};
  if (fstatat(folder.Get(), kMarkerName, &marker, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(marker.st_mode) ||
      marker.st_uid != geteuid()) {
    return std::nullopt;
  }
  UniqueFd ownParent(fcntl(parent, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!ownParent.IsValid()) {
    return std::nullopt;
  }
  return StagingFolder(std::move(ownParent), std::move(folder), name, parentPath + "/" + name);
}

StagedCopy StagingFolder::Copy() const {
  const std::optional<std::pair<dev_t, ino_t>> recorded = RecordedCopy(folder_.Get());
  if (!recorded) {
    return StagedCopy::Unfinished;
  }
  struct stat copy {};
  if (fstatat(folder_.Get(), std::string(kCopyName).c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(copy.st_mode) && copy.st_dev == recorded->first && copy.st_ino == recorded->second) {
    return StagedCopy::Complete;
  }
  return StagedCopy::Replaced;
}

bool StagingFolder::IsAtItsName() const {
  struct stat own {};
  struct stat named {};
  return fstat(folder_.Get(), &own) == 0 && fstatat(parent_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

void StagingFolder::MarkCopyComplete(mode_t mode) {
  const UniqueFd copy = OpenFolderAt(folder_.Get(), std::string(kCopyName));
  struct stat status {};
  if (!copy.IsValid() || fstat(copy.Get(), &status) != 0) {
    ThrowSystemError(errno, "Cannot open the copy '" + CopyPath() + "'");
  }
  if (fchmod(copy.Get(), mode) != 0) {
    ThrowSystemError(errno, "Cannot set the mode of '" + CopyPath() + "'");
  }
  unlinkat(folder_.Get(), kNewMarkerName, 0);
  std::ostringstream record;
  record << kCompleteWord << ' ' << status.st_dev << ' ' << status.st_ino << '\n';
  WriteMarker(folder_.Get(), kNewMarkerName, record.str(), path_);
  if (renameat(folder_.Get(), kNewMarkerName, folder_.Get(), kMarkerName) != 0) {
    ThrowSystemError(errno, "Cannot write the marker of '" + path_ + "'");
  }
}

std::string StagingFolder::Description(const std::string& bundleName) const {
  std::ostringstream description;
  description << '\'' << CopyPath() << "' and '" << std::string_view(path_).substr(0, path_.size() - name_.size())
              << bundleName << '\'';
  return description.str();
}

void StagingFolder::PutCopyInPlace(const std::string& bundleName) {
  struct stat installed {};
  if (fstatat(parent_.Get(), bundleName.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    MoveCopyTo(bundleName);
    return;
  }
  ExchangeEntries(folder_.Get(), std::string(kCopyName), parent_.Get(), bundleName, Description(bundleName));
}

void StagingFolder::MoveCopyTo(const std::string& bundleName) {
  MoveEntryToFreeName(folder_.Get(), std::string(kCopyName), parent_.Get(), bundleName, Description(bundleName));
}

void StagingFolder::Remove() { RemoveFolderThrough(parent_.Get(), name_, folder_.Get(), path_); }

}  // namespace Vantrell

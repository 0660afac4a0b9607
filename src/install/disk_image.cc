#include "install/disk_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace Vantrell {
namespace {

constexpr std::string_view kDiskPrefix = "/dev/disk";
constexpr std::string_view kImagePathField = "image-path";
constexpr std::string_view kNoteName = "/disk";
constexpr std::size_t kNoteLimit = 64;

bool IsDigit(char letter) { return letter >= '0' && letter <= '9'; }

// The whole disk that a line beginning with a device names.
std::optional<std::string> WholeDiskOfLine(std::string_view line) {
  if (!line.starts_with(kDiskPrefix)) {
    return std::nullopt;
  }
  std::size_t end = kDiskPrefix.size();
  while (end < line.size() && IsDigit(line[end])) {
    ++end;
  }
  if (end == kDiskPrefix.size()) {
    return std::nullopt;
  }
  // After the number: the end of the device (a blank or a tab) or its slice ("s1").
  if (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != 's') {
    return std::nullopt;
  }
  return std::string(line.substr(0, end));
}

template <typename EachLine>
void ForEachLine(std::string_view text, EachLine each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (!each(text.substr(0, end))) {
      return;
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

}  // namespace

std::optional<std::string> WholeDiskOf(std::string_view attachOutput) {
  std::optional<std::string> disk;
  ForEachLine(attachOutput, [&](std::string_view line) {
    disk = WholeDiskOfLine(line);
    return !disk;
  });
  return disk;
}

bool InfoShowsDiskOfImage(std::string_view infoOutput, std::string_view imageFile, std::string_view disk) {
  bool inImage = false;
  bool shown = false;
  ForEachLine(infoOutput, [&](std::string_view line) {
    if (line.starts_with(kImagePathField)) {
      const std::size_t colon = line.find(": ");
      inImage = colon != std::string_view::npos && line.substr(colon + 2) == imageFile;
    } else if (inImage && WholeDiskOfLine(line) == disk) {
      shown = true;
    }
    return !shown;
  });
  return shown;
}

void RememberDisk(const std::string& folder, const std::string& disk) {
  const std::string path = folder + std::string(kNoteName);
  const UniqueFd note(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const int error = note.IsValid() ? WriteAll(note.Get(), disk) : errno;
  if (error != 0) {
    ThrowSystemError(error, "Cannot write '" + path + "'");
  }
}

std::optional<std::string> RememberedDisk(const std::string& folder) {
  const std::string path = folder + std::string(kNoteName);
  const UniqueFd note(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string disk;
  if (!note.IsValid() || ReadToEnd(note.Get(), disk, kNoteLimit).error != 0 || WholeDiskOf(disk) != disk) {
    return std::nullopt;
  }
  return disk;
}

}  // namespace Vantrell

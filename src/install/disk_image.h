#pragma once

// What hdiutil prints about attached disk images, and the note of a run's attached disk in its
// private folder. A detach by mount point that unmounts the volume but cannot eject the disk leaves
// the path leading nowhere; the whole disk (/dev/diskN) is then the only way to detach the image.

#include <optional>
#include <string>
#include <string_view>

namespace Vantrell {

// The whole disk of the first device line ("/dev/disk4", "/dev/disk4s1", each followed by blanks or
// a tab) that `hdiutil attach` printed; none when it printed none.
std::optional<std::string> WholeDiskOf(std::string_view attachOutput);

// Whether `hdiutil info` lists `disk` among the devices of the image attached from `imageFile`.
bool InfoShowsDiskOfImage(std::string_view infoOutput, std::string_view imageFile, std::string_view disk);

// The note of the disk in the private folder: written once after the attach, read by the clean-up
// of a killed run. Throws std::system_error when it cannot be written; an absent or unreadable note
// reads as none.
void RememberDisk(const std::string& folder, const std::string& disk);
std::optional<std::string> RememberedDisk(const std::string& folder);

}  // namespace Vantrell

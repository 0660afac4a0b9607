#pragma once

// RustDesk's per-user client configuration file, RustDesk2.toml: where it lies and what it holds.
//
// The path joins an account's home folder and "Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"
// with one "/" (none where the home already ends with one).
//
// The text is eleven lines, the first ten ending in CRLF and the last in nothing. Host goes on
// lines 1 and 9, Key on line 6 and RelayServer on line 7, each single-quoted exactly as it is (an
// absent value as ''). A value a single-quoted TOML string cannot hold (a single quote, a line
// break or another control character than tab) is written as a double-quoted TOML string with
// escapes instead, so RustDesk still reads it unchanged.

#include <string>
#include <string_view>

#include "config/rustdesk_config.h"
#include "system/folders_below.h"

namespace Vantrell {

std::string ClientConfigPath(const std::string& home);
// The folder that holds the file.
std::string ClientConfigFolder(const std::string& home);

// The folders from the home folder down to the file, one name each, with the mode a missing one is
// made with, and the file's own name.
inline constexpr FolderBelow kClientConfigFolders[] = {
    {"Library", 0700}, {"Preferences", 0700}, {"com.carriez.RustDesk", 0755}};
inline constexpr std::string_view kClientConfigFileName = "RustDesk2.toml";

std::string ClientConfigText(const RustDeskConfig& config);

}  // namespace Vantrell

#pragma once

// RustDesk's per-user client configuration file, RustDesk2.toml: where it lies and what it holds.
//
// The path joins the users' root, the user name and
// "Library/Preferences/com.carriez.RustDesk/RustDesk2.toml" with one "/" between neighbours (none
// where one already ends or the next starts with "/"); an absent or empty user name is left out.
//
// The text is eleven lines, the first ten ending in CRLF and the last in nothing. Host goes on
// lines 1 and 9, Key on line 6 and RelayServer on line 7, each single-quoted exactly as it is (an
// absent value as ''). A value a single-quoted TOML string cannot hold (a single quote, a line
// break or another control character than tab) is written as a double-quoted TOML string with
// escapes instead, so RustDesk still reads it unchanged.

#include <string>
#include <string_view>

#include "config/rustdesk_config.h"

namespace Vantrell {

// Joins two parts of a path with one "/", none where the left one ends or the right one starts
// with "/"; an empty right part adds nothing.
std::string JoinPath(std::string left, std::string_view right);

std::string ClientConfigPath(std::string_view usersRoot, const char* user);

// The user's home folder the path starts with: the users' root and the user name, joined by the
// same rule.
std::string ClientConfigHome(std::string_view usersRoot, const char* user);

// The folders from the home folder down to the file, one name each, and the file's own name.
inline constexpr std::string_view kClientConfigFolders[] = {"Library", "Preferences", "com.carriez.RustDesk"};
inline constexpr std::string_view kClientConfigFileName = "RustDesk2.toml";

std::string ClientConfigText(const RustDeskConfig& config);

}  // namespace Vantrell

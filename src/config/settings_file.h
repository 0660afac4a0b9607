#pragma once

// The reader of the optional settings file "config.json" that sits next to the executable: one
// read, one decoding and one pass give the server settings, the release to install and what is
// wrong with the file, each problem in the words the run logs.
//
// The bytes are decoded by their byte-order mark (base/utf8.h) and read as exactly one JSON value,
// an object or null. Of the object only these members count, matched with case, the later of two
// winning; every other member is skipped whatever it holds:
//   "host", "key", "relay", "api"   a string, or null, which leaves the member absent;
//   "release"                       an object with the strings "version" (digits and dots),
//                                   "sha256-aarch64" and "sha256-x86_64" (64 hexadecimal digits
//                                   each), all three; other members inside it are skipped; null
//                                   leaves it absent.
// Comments, trailing commas, anything after the value and nesting deeper than 64 levels are
// refused, as is a wrong kind of value for one of the four server members: the file is then not
// valid, and its problem's failure says what is wrong and at which line and column (characters,
// counted from 1). A "release" member that is not valid leaves the rest of the file valid: it is a
// problem of its own, placed the same way, and the built-in release is installed.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/rustdesk_config.h"

namespace Vantrell {

// The RustDesk release to install in place of the built-in one.
struct ReleaseSetting {
  std::string version;
  std::string sha256Aarch64;
  std::string sha256X86_64;

  bool operator==(const ReleaseSetting&) const = default;
};

struct SettingsProblem {
  enum class Kind {
    // The "release" member is not valid; the built-in release is installed. A Warning.
    Release,
    // The file holds the literal null; the defaults are used. A Warning.
    Null,
    // The file cannot be read or is not valid; the defaults are used. An Error with the failure.
    Unreadable,
    // The file is there but not trusted: the failure ends the run, since the defaults would point
    // the Mac at another server.
    Untrusted,
  };

  Kind kind;
  // The whole message, as logged.
  std::string message;
  // For Unreadable and Untrusted.
  std::exception_ptr failure;
};

struct Settings {
  // The file's record (with absent members where it has none), or the built-in defaults when the
  // file is missing, empty, null, unreadable or not trusted.
  RustDeskConfig server;
  std::optional<ReleaseSetting> release;
  std::vector<SettingsProblem> problems;
};

// The settings that the bytes of a settings file give; `file` names it in the messages. Empty
// text (a lone byte-order mark included) gives the defaults without a problem.
Settings ReadSettings(std::string_view bytes, const std::filesystem::path& file);

// The settings of "config.json" in `folder` (absent: the running executable's folder), opened once
// and read only when it is trusted (system/trusted_file.h: it and its folder belong to root, or to
// the user of a run that is not root's, and nobody else may write them; the folders above up to
// `checkedBelow`, or "/", belong to root). No file there (a folder of that name, or a link that
// leads nowhere, included) gives the defaults without a problem. Never throws: every failure is a
// problem.
Settings LoadSettingsFile(const std::optional<std::filesystem::path>& folder,
                          const std::optional<std::filesystem::path>& checkedBelow);

}  // namespace Vantrell

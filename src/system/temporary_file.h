#pragma once

// A temporary file beside the file it is to replace, which no other run can take for a leftover of
// an interrupted one: this process holds an exclusive flock on it from before any other process
// can open it by its name. Linux makes it unnamed (O_TMPFILE), locks it, then links it in under its
// name (linkat through /proc/self/fd); macOS creates and locks it in one open (openat with
// O_EXLOCK). Where a volume cannot do that (no unnamed files; no locks, as on some network homes),
// the file is created with O_CREAT and O_EXCL and then locked, where locks exist at all.
//
// Its name is the prefix and 12 unpredictable letters. The file is new, empty, the effective
// user's with mode 0600, open for writing and close-on-exec.

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace Vantrell {

struct TemporaryFile {
  UniqueFd descriptor;
  std::string name;
};

// Throws std::system_error, its message beginning with `what`.
TemporaryFile CreateLockedTemporary(int folder, std::string_view prefix, const std::string& what);

// What the platforms' ways share: how many names are tried before a failure counts, a fresh name,
// and the way of a volume that cannot lock the file from its creation.
constexpr int kTemporaryNameAttempts = 100;
std::string TemporaryName(std::string_view prefix, const std::string& what);
TemporaryFile CreateThenLock(int folder, std::string_view prefix, const std::string& what);

}  // namespace Vantrell

#pragma once

// Opening a file that only root, or the user running, can have written: a settings file that
// anyone else could change would hand them the run.
//
// The file is trusted when it is a regular file that belongs to one of the trusted owners and that
// neither its group nor others may write; its folder must be the same, and every folder above it
// must belong to root and not be writable by others (a group may write there, as admin may in
// /Library/Application Support). The file is opened without following a link.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/unique_fd.h"

namespace Vantrell {

struct TrustedFile {
  // Open when the file is there and trusted.
  UniqueFd file;
  // Why a file that is there is not trusted ("it belongs to uid 502, not to root"), when it is not.
  std::optional<std::string> distrust;
};

// A missing file (a link that leads nowhere included) gives neither; a folder of that name is there
// and not trusted.
// `owners` are the trusted owners of the file and its folder, root among them. The folders above
// are checked up to "/", or up to `uncheckedFrom` (itself not checked) when that is given. Throws
// std::system_error when the file or a folder cannot be examined.
TrustedFile OpenTrustedFile(const std::filesystem::path& folder, const std::string& name, std::span<const uid_t> owners,
                            const std::optional<std::filesystem::path>& uncheckedFrom = std::nullopt);

}  // namespace Vantrell

#pragma once

// What one run of an external program yields, returned by copy from the process runner. A non-zero
// exit code is data for the caller, not a failure; an absent ExitCode means the time limit was
// reached and the caller did not let that count as success.

#include <cstdint>
#include <optional>
#include <string>

namespace Vantrell {

// After a completed run both texts are present (maybe empty; each at most the first 4 MiB of its
// stream) and ExitCode is the exit status, or 128 plus the number of the signal that ended it.
// After a time-out both texts are absent, and ExitCode is 0 when the caller let the time-out count
// as success, else absent.
struct ProcessResult {
  std::optional<std::string> StandardOutput;
  std::optional<std::string> StandardError;
  std::optional<std::int32_t> ExitCode;
  // The last few KiB of standard error when StandardError could not hold all of it, else empty.
  std::string StandardErrorTail = {};

  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

}  // namespace Vantrell

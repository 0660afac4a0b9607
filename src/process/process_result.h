#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Vantrell {

// What one run of an external program yields. After a completed run both texts are present (maybe
// empty) and ExitCode is the exit status, or 128 plus the number of the signal that ended it. After
// a time-out both texts are absent, and ExitCode is 0 when the caller let the time-out count as
// success, else absent.
struct ProcessResult {
  std::optional<std::string> StandardOutput;
  std::optional<std::string> StandardError;
  std::optional<std::int32_t> ExitCode;

  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

}  // namespace Vantrell

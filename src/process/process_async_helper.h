#pragma once

// Runs one external program to its end under a time limit, without a shell, and hands back what it
// printed and how it ended. A non-zero exit code and a reached time limit are results, not failures;
// only a program that cannot be started, or an error while reading its output, throws.

#include <chrono>
#include <string>
#include <vector>

#include "launcher/logging.h"
#include "process/process_result.h"

namespace Vantrell {

class ProcessAsyncHelper {
 public:
  explicit ProcessAsyncHelper(Logger logger);

  // timeout: the limit of the whole run; -1 ms means none. The call blocks until the run ends.
  ProcessResult RunProcessAsync(const std::string& fileName, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess);

 private:
  Logger logger_;
};

}  // namespace Vantrell

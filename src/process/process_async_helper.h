#pragma once

// Runs one external program to its end under a time limit, without a shell, and hands back what it
// printed and how it ended. A non-zero exit code and a reached time limit are results, not failures;
// only a program that cannot be started, or an error while reading its output, throws. Each output
// stream keeps its first 4 MiB (process/output_buffer.h) and drains the rest; a Debug entry says
// how many bytes were dropped.
//
// A run owns its child, its pipes and its deadline: when the call returns, the child has been
// waited for (or, after a kill that did not take within 3 seconds, given up), and no descriptor or
// thread of the run is left. A time-out kills the child's whole process tree, unless the child has
// already ended. A stop request (system/stop_request.h) does the same to a running child and then
// throws the StopFailure; while one is pending, no program is started. Pipes are close-on-exec, so
// no child inherits another run's pipes.

#include <chrono>
#include <string>
#include <vector>

#include "base/failure.h"
#include "logging/logging.h"
#include "process/process_result.h"

namespace Vantrell {

class ProcessAsyncHelper {
 public:
  explicit ProcessAsyncHelper(Logger logger);

  // timeout: the limit of the whole run, from the start of the call; -1 ms means none. The call
  // blocks until the run ends. Throws an out-of-range Failure (`FailureType::kArgumentOutOfRangeException`)
  // for a limit below -1 ms or of 4294967295 ms or more, before anything is logged; a start failure
  // (`FailureType::kProcessStartException`, wrapping the cause); a read error unchanged; or, on a
  // stop request, the StopFailure.
  // workingFolder: a descriptor of the folder the program starts in, which a relative path in
  // args then resolves from; -1: this process's current folder.
  ProcessResult RunProcessAsync(const std::string& fileName, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess, int workingFolder = -1);

 private:
  Logger logger_;
};

}  // namespace Vantrell

#pragma once

#include <optional>
#include <string>

#include "process/child.h"
#include "process/output_buffer.h"

namespace Vantrell {

enum class RunEnd { Completed, TimedOut, Stopped };

// Drains both outputs and watches for the child's end until all three have happened or the
// deadline has passed. The deadline is tested after that waiting too: a run whose last event came
// after it is a time-out. A stop request (system/stop_request.h) ends the wait as Stopped, also
// after the child's end.
RunEnd WaitForRun(Child& child, Output& standardOutput, Output& standardError,
                  std::optional<Clock::time_point> deadline, const std::string& fileName);

}  // namespace Vantrell

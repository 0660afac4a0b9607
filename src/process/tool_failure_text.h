#pragma once

// The words for a tool run that failed, as its caller's failure or Warning gives them.

#include <string>

#include "process/process_result.h"

namespace Vantrell {

// "cp returned exit code 1: No space left on device": the program by its bare name, its exit code
// and the last line that is not blank of what it wrote to its standard error (the kept tail when
// the whole did not fit), trimmed. Nothing follows the final space of "returned exit code " after
// a time-out.
std::string ToolFailureText(const std::string& program, const ProcessResult& result);

}  // namespace Vantrell

#pragma once

// One invocation of the command line: reads the arguments, then runs the processing steps in
// order (failure guard, "[env:...]", "[parse]", "[suggest]", correction suggestions, --version,
// --help, the error report, the run) and returns the exit status: 0 or 1 for the command line's
// own answers, the run handler's integer otherwise (0 without a handler).
//
// Everything goes to the console through ConsoleLock: answers to standard output, error texts to
// standard error with the colour sequences around them on standard output, when colours are
// allowed. A write that fails is a failure for the guard.

#include <string>
#include <vector>

#include "launcher/command_line/argument_reader.h"
#include "launcher/command_line/command_line_options.h"

namespace Vantrell {

int InvokeCommandLine(const RootCommand& root, const std::vector<std::string>& arguments);

// The processing steps for arguments already read, failure guard included.
int ProcessParseResult(const RootCommand& root, const ParseResult& result);

// The "[suggest]" cursor: a decimal whole number; anything else raises a failure.
size_t ReadCursorPosition(const std::string& value);

}  // namespace Vantrell

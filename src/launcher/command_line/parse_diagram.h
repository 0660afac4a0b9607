#pragma once

// The "[parse]" diagram: one line showing how the arguments were read, such as
// "![ vantrell [ -v ] *[ --force-install ] ]   ???--> foo". "!" marks an item with an error, "*"
// an option filled in from its default; option values are never shown.

#include <string>

#include "launcher/command_line/argument_reader.h"
#include "launcher/command_line/command_line_options.h"

namespace Vantrell {

std::string ParseDiagram(const RootCommand& root, const ParseResult& result);

}  // namespace Vantrell

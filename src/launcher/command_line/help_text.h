#pragma once

// The help text: description, usage line and one row per option, laid out for a help width.
// Without a width (output is no terminal) nothing is wrapped. Rows are two columns; when they do
// not fit, the second column wraps at what the first leaves, and the first column wraps too when it
// would take more than half the width.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_line/command_line_options.h"

namespace Vantrell {

// width: the terminal's column count, or none for unlimited.
std::string HelpText(const RootCommand& root, std::optional<int> width);

// The help width for standard output, read afresh on every call.
std::optional<int> HelpWidth();

// Cuts text into pieces of at most width characters, at white space where it can (keeping the
// white space at the end of a piece). Line feeds always cut; a blank text gives no pieces. A width
// below 1 counts as 1.
std::vector<std::string> WrapText(std::string_view text, int width);

// The first column of an option's row: "-v, --verbose", "-?, -h, --help".
std::string FirstColumn(const Option& option);

}  // namespace Vantrell

#pragma once

// The "[suggest]" candidates: what a shell could complete at the cursor of a command-line text.
// The text is read like the process arguments; the candidates are the aliases the root can still
// take, or "False" and "True" for a truth-value option that still lacks its value, kept when they
// contain the word at the cursor (letter case ignored), one per line.

#include <string>
#include <string_view>

#include "launcher/command_line/command_line_options.h"

namespace Vantrell {

// cursor counts characters; beyond the end it stands behind an added blank.
std::string CompletionCandidates(const RootCommand& root, std::string_view text, size_t cursor);

}  // namespace Vantrell

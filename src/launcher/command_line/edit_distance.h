#pragma once

// Edit distance for the command line's "did you mean" suggestions: the number of single-character
// insertions, deletions and replacements that turn one text into the other, each costing 1.
// Characters are whole UTF-8 sequences compared exactly, letter case included.

#include <string_view>

namespace Vantrell {

size_t EditDistance(std::string_view from, std::string_view to);

// The number of characters at the start that both texts share.
size_t CommonBeginningLength(std::string_view left, std::string_view right);

}  // namespace Vantrell

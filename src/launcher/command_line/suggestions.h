#pragma once

// Correction suggestions for unmatched words: for each option its alias closest to the word by
// edit distance; of those within distance 3, the ones at the smallest distance, ordered by longer
// common beginning with the word and then by option order.

#include <string>
#include <vector>

#include "launcher/command_line/command_line_options.h"

namespace Vantrell {

inline constexpr size_t kMaximumSuggestionDistance = 3;

// The aliases suggested for one word, best first; empty when nothing is close.
std::vector<std::string> SuggestAliases(const RootCommand& root, const std::string& word);

// The suggestion lines for every unmatched word that has any, in order.
std::string CorrectionSuggestions(const RootCommand& root, const std::vector<std::string>& unmatched);

}  // namespace Vantrell

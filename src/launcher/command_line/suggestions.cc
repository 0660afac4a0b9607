#include "launcher/command_line/suggestions.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"
#include "launcher/command_line/edit_distance.h"

namespace Vantrell {

namespace {

struct Pick {
  size_t distance;
  size_t commonBeginning;
  size_t option;
  const std::string* alias;

  // Smaller distance, then longer common beginning, then earlier option.
  bool operator<(const Pick& other) const {
    return std::tie(distance, other.commonBeginning, option) < std::tie(other.distance, commonBeginning, other.option);
  }
};

}  // namespace

std::vector<std::string> SuggestAliases(const RootCommand& root, const std::string& word) {
  std::vector<Pick> picks;
  const size_t wordLength = CharacterCount(word);
  for (size_t option = 0; option < root.options.size(); ++option) {
    std::optional<Pick> best;
    for (const std::string& alias : root.options[option].aliases) {
      // The distance is at least the difference in length; an alias that far off is never kept,
      // whichever alias of its option is closest.
      const size_t aliasLength = CharacterCount(alias);
      if (std::max(wordLength, aliasLength) - std::min(wordLength, aliasLength) > kMaximumSuggestionDistance) {
        continue;
      }
      const Pick candidate{EditDistance(word, alias), CommonBeginningLength(word, alias), option, &alias};
      // Aliases are visited in alias order, so an equal candidate never replaces an earlier one.
      if (!best || candidate < *best) {
        best = candidate;
      }
    }
    if (best && best->distance <= kMaximumSuggestionDistance) {
      picks.push_back(*best);
    }
  }
  std::stable_sort(picks.begin(), picks.end());
  std::vector<std::string> aliases;
  for (const Pick& pick : picks) {
    if (pick.distance == picks.front().distance) {
      aliases.push_back(*pick.alias);
    }
  }
  return aliases;
}

std::string CorrectionSuggestions(const RootCommand& root, const std::vector<std::string>& unmatched) {
  std::string text;
  for (const std::string& word : unmatched) {
    const std::vector<std::string> aliases = SuggestAliases(root, word);
    if (aliases.empty()) {
      continue;
    }
    text += "'" + word + "' was not matched. Did you mean one of the following?\n";
    for (const std::string& alias : aliases) {
      text += alias + "\n";
    }
  }
  return text;
}

}  // namespace Vantrell

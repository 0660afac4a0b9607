/*
 * Answers a completion request by reading the text as a command line and offering what still fits.
 * The parse result decides between truth values and aliases, while the word around the cursor
 * filters and ranks them. The cursor affects only that word: the whole text is parsed, including
 * what stands behind the cursor.
 */
#include "launcher/command_line/completions.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"
#include "launcher/command_line/argument_reader.h"
#include "launcher/command_line/response_files.h"

namespace Vantrell {

namespace {

// Joins the parts on both sides of the cursor up to the nearest blanks. In "tool --ver" cursor 8
// splits "--v" from "er" and gives "--ver"; cursor 11 lies beyond the 10 characters, so a blank is
// added and the word is empty.
std::string WordAtCursor(std::string_view text, size_t cursor) {
  std::string line(text);
  const std::vector<std::string_view> characters = Characters(text);
  size_t cursorByte = line.size();
  if (cursor > characters.size()) {
    line += ' ';
    cursorByte = line.size();
  } else if (cursor < characters.size()) {
    // The characters are views into text, so the pointer difference is the byte offset, which is
    // the same in the copied line.
    cursorByte = static_cast<size_t>(characters[cursor].data() - text.data());
  }
  const std::string_view before = std::string_view(line).substr(0, cursorByte);
  const std::string_view after = std::string_view(line).substr(cursorByte);
  return std::string(before.substr(before.find_last_of(' ') + 1)) + std::string(after.substr(0, after.find(' ')));
}

// The truth-value option to complete, when one still lacks its value or has the word as value.
std::optional<size_t> OptionToComplete(const RootCommand& root, const ParseResult& result, const std::string& word) {
  std::optional<size_t> item;
  for (size_t option = 0; option < root.options.size(); ++option) {
    const OptionResult& occurrences = result.options[option];
    if (!occurrences.given || root.options[option].kind != OptionKind::TruthValue) {
      continue;
    }
    // A value that equals the word may still be under the cursor, so "--verbose true" keeps its
    // option open for completion.
    const bool open = occurrences.values.empty() ||
                      std::find(occurrences.values.begin(), occurrences.values.end(), word) != occurrences.values.end();
    // Among several open options the one that first occurred latest wins.
    if (open && (!item || occurrences.firstPosition > result.options[*item].firstPosition)) {
      item = option;
    }
  }
  return item;
}

// A truth-value option needs a value to be satisfied; for version and help the occurrence is
// enough.
bool IsSatisfied(const RootCommand& root, const ParseResult& result, size_t option) {
  const OptionResult& occurrences = result.options[option];
  return occurrences.given && (root.options[option].kind != OptionKind::TruthValue || !occurrences.values.empty());
}

}  // namespace

std::string CompletionCandidates(const RootCommand& root, std::string_view text, size_t cursor) {
  const ParseResult result = ReadArguments(root, SplitCommandLine(text));
  const std::string word = WordAtCursor(text, cursor);

  std::vector<std::string> candidates;
  if (OptionToComplete(root, result, word)) {
    candidates = {"False", "True"};
  } else {
    for (size_t option = 0; option < root.options.size(); ++option) {
      if (!IsSatisfied(root, result, option)) {
        candidates.insert(candidates.end(), root.options[option].aliases.begin(), root.options[option].aliases.end());
      }
    }
  }
  std::erase_if(candidates, [&](const std::string& candidate) {
    return FindIgnoringCase(candidate, word) == std::string_view::npos;
  });
  // Earlier matches come first, then alphabetical order: for "v", "-v" matches at 1 and precedes
  // "--verbose" and "--version", which match at 2.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const std::string& left, const std::string& right) {
    const size_t leftStart = FindIgnoringCase(left, word);
    const size_t rightStart = FindIgnoringCase(right, word);
    if (leftStart != rightStart) {
      return leftStart < rightStart;
    }
    return CompareIgnoringCase(left, right) < 0;
  });
  std::string output;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) {
      output += "\n";
    }
    output += candidates[i];
  }
  // With no candidates the output is a single line break.
  return output + "\n";
}

}  // namespace Vantrell

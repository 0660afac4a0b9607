/*
 * Lays out the help text for a given width, or without wrapping when there is none. HelpText turns
 * each option into a HelpRow, and AppendRows measures all rows before it prints any, because both
 * columns need common widths. WrapText does the breaking for descriptions and columns alike.
 * Widths are counted in characters, not bytes, so that non-ASCII text stays aligned.
 */
#include "launcher/command_line/help_text.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "console/terminal.h"

namespace Vantrell {

namespace {

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

struct HelpRow {
  std::string first;
  std::string second;
};

// "--" has to be tested first, since such an alias also begins with "-".
std::string_view AliasPrefix(std::string_view alias) {
  if (alias.starts_with("--")) {
    return alias.substr(0, 2);
  }
  if (alias.starts_with("-") || alias.starts_with("/")) {
    return alias.substr(0, 1);
  }
  return {};
}

std::string SecondColumn(const Option& option) {
  std::string text = option.description;
  if (option.defaultValue) {
    text += " [default: " + DefaultText(*option.defaultValue) + "]";
  }
  // Trimming removes the leading blank that is left when an option has a default but no
  // description.
  return std::string(TrimWhiteSpace(text));
}

// Subtracts without wrapping below 0 and keeps kUnlimited as it is. A result of 0 is allowed,
// because WrapText raises it to 1.
size_t WrapWidth(size_t width, size_t taken) {
  if (width == kUnlimited) {
    return kUnlimited;
  }
  return width > taken ? width - taken : 0;
}

std::vector<std::string> Wrap(std::string_view text, size_t width) {
  // WrapText takes an int, so kUnlimited is cut to the largest int instead of being converted to
  // some other value.
  return WrapText(text, static_cast<int>(std::min(width, size_t{std::numeric_limits<int>::max()})));
}

void AppendIndented(std::string& help, std::string_view text, size_t width) {
  for (const std::string& piece : Wrap(text, WrapWidth(width, 2))) {
    help += "  " + piece + "\n";
  }
}

size_t LongestLength(const std::vector<std::string>& texts) {
  size_t longest = 0;
  for (const std::string& text : texts) {
    longest = std::max(longest, CharacterCount(text));
  }
  return longest;
}

// Prints two aligned columns. The first is wrapped if it takes more than about half the width; the
// second then gets whatever remains.
void AppendRows(std::string& help, const std::vector<HelpRow>& rows, size_t width) {
  size_t firstWidth = 0;
  size_t secondWidth = 0;
  for (const HelpRow& row : rows) {
    firstWidth = std::max(firstWidth, CharacterCount(row.first));
    secondWidth = std::max(secondWidth, CharacterCount(row.second));
  }
  std::vector<std::vector<std::string>> firstPieces;
  std::vector<std::vector<std::string>> secondPieces;
  // The 4 is the indent of 2 plus the gap of 2: columns of 30 and 40 characters need a width of
  // 74.
  const bool fits = width == kUnlimited || width >= firstWidth + secondWidth + 4;
  size_t firstWrap = kUnlimited;
  if (!fits) {
    // At width 40 the limit is 40 / 2 - 2 = 18, so a first column of 30 characters is wrapped at
    // 18, while one of 15 is left whole.
    const size_t half = WrapWidth(width / 2, 2);
    if (firstWidth > half) {
      firstWrap = half;
    }
  }
  for (const HelpRow& row : rows) {
    firstPieces.push_back(fits ? std::vector<std::string>{row.first} : Wrap(row.first, firstWrap));
  }
  // Wrapped pieces can be shorter than the limit, so the column is measured again and the second
  // one gains the space. This must happen before secondWrap is computed.
  if (firstWrap != kUnlimited) {
    firstWidth = 0;
    for (const auto& pieces : firstPieces) {
      firstWidth = std::max(firstWidth, LongestLength(pieces));
    }
  }
  const size_t secondWrap = WrapWidth(width, firstWidth + 4);
  for (const HelpRow& row : rows) {
    secondPieces.push_back(fits ? std::vector<std::string>{row.second} : Wrap(row.second, secondWrap));
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const size_t lines = std::max(firstPieces[r].size(), secondPieces[r].size());
    for (size_t line = 0; line < lines; ++line) {
      const std::string first = line < firstPieces[r].size() ? firstPieces[r][line] : std::string();
      const std::string second = line < secondPieces[r].size() ? secondPieces[r][line] : std::string();
      help += "  " + first;
      // Lines without second-column text get no padding, which avoids trailing blanks.
      if (!IsBlankText(second)) {
        // std::min keeps the unsigned subtraction from wrapping round.
        help.append(firstWidth - std::min(firstWidth, CharacterCount(first)) + 2, ' ');
        help += second;
      }
      help += "\n";
    }
  }
}

}  // namespace

// Sorts the aliases by prefix and then by name, and shows each name once under the prefix that
// sorts first. Of "-h" and "/h" one remains.
std::string FirstColumn(const Option& option) {
  std::vector<std::string_view> aliases(option.aliases.begin(), option.aliases.end());
  std::stable_sort(aliases.begin(), aliases.end(), [](std::string_view left, std::string_view right) {
    const std::string_view leftPrefix = AliasPrefix(left);
    const std::string_view rightPrefix = AliasPrefix(right);
    if (const int order = CompareIgnoringCase(leftPrefix, rightPrefix); order != 0) {
      return order < 0;
    }
    return CompareIgnoringCase(left.substr(leftPrefix.size()), right.substr(rightPrefix.size())) < 0;
  });
  std::vector<std::string_view> rests;
  std::string column;
  for (std::string_view alias : aliases) {
    const std::string_view rest = alias.substr(AliasPrefix(alias).size());
    // Compared with letter case, so names that differ in case are both shown.
    if (std::find(rests.begin(), rests.end(), rest) != rests.end()) {
      continue;
    }
    rests.push_back(rest);
    if (!column.empty()) {
      column += ", ";
    }
    column += alias;
  }
  return column;
}

// Breaks each line behind the last white space that fits, which stays at the end of its piece: at
// width 10, "hello big world" gives "hello big " and "world". A stretch without white space is cut
// at the width. Blank text gives no pieces, but empty lines inside other text are kept.
std::vector<std::string> WrapText(std::string_view text, int width) {
  // At least 1, so each round of the inner loop takes a character and the loop ends.
  const size_t limit = static_cast<size_t>(std::max(width, 1));
  std::vector<std::string> pieces;
  if (IsBlankText(text)) {
    return pieces;
  }
  while (true) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Drops the '\r' of a "\r\n" pair; one at the very end of the text, with no '\n' behind it,
    // stays.
    if (line.ends_with('\r') && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    std::vector<std::string_view> characters = Characters(line);
    size_t start = 0;
    if (characters.size() <= limit) {
      pieces.emplace_back(line);
    } else {
      while (start < characters.size()) {
        const size_t remaining = characters.size() - start;
        size_t length = limit;
        if (remaining < limit) {
          length = remaining;
        } else {
          for (size_t candidate = limit; candidate > 0; --candidate) {
            const std::string_view last = characters[start + candidate - 1];
            // The size test confines the check to single-byte characters, so the first byte of a
            // longer sequence is not mistaken for white space.
            if (last.size() == 1 && IsWhiteSpace(last.front())) {
              length = candidate;
              break;
            }
          }
        }
        std::string piece;
        for (size_t i = start; i < start + length; ++i) {
          piece += characters[i];
        }
        pieces.push_back(std::move(piece));
        start += length;
      }
    }
    if (end == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(end + 1);
  }
}

std::optional<int> HelpWidth() { return TerminalColumns(STDOUT_FILENO); }

std::string HelpText(const RootCommand& root, std::optional<int> width) {
  // A missing, zero or negative width means no wrapping.
  const size_t helpWidth = width && *width > 0 ? static_cast<size_t>(*width) : kUnlimited;
  std::string help = "Description:\n";
  AppendIndented(help, root.description, helpWidth);
  help += "\nUsage:\n";
  AppendIndented(help, root.name + " [options]", helpWidth);
  help += "\nOptions:\n";
  std::vector<HelpRow> rows;
  for (const Option& option : root.options) {
    rows.push_back({FirstColumn(option), SecondColumn(option)});
  }
  AppendRows(help, rows, helpWidth);
  help += "\n\n";
  return help;
}

}  // namespace Vantrell

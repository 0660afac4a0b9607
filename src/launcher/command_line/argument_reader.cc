/*
 * Sorts the arguments in one forward pass and builds the error list afterwards. Read takes out the
 * root word, directives and response files and hands the rest to ReadWord, which tries an option
 * name, a name with a value, then grouped letters, and treats what is left as a plain value.
 * awaitingValue_ links these steps: Occurrence sets it for a truth-value option, and the next word
 * fills or clears it. Finish has to run last, because its checks need complete value counts and
 * positions. The functions at the end answer questions about a finished ParseResult.
 */
#include "launcher/command_line/argument_reader.h"

#include <algorithm>

#include "launcher/command_line/response_files.h"

namespace Vantrell {

namespace {

// Needs a name between the brackets: "[parse]" and "[env:A=1]" pass, while "[]" and "[:x]" are
// left to be read as ordinary words.
bool IsDirectiveWord(std::string_view word) {
  return word.size() > 2 && word.front() == '[' && word[1] != ']' && word[1] != ':' && word.back() == ']';
}

class ArgumentReader {
 public:
  explicit ArgumentReader(const RootCommand& root) : root_(root) {
    result_.options.resize(root.options.size());
    // The root word's place; it is known once the first argument has been read.
    result_.words.emplace_back();
  }

  ParseResult Read(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      // A first argument whose file name differs from the root's name is read like any other;
      // Finish then supplies the root word.
      if (i == 0 && FileName(argument) == root_.name) {
        result_.rootWord = argument;
        continue;
      }
      if (!endOfOptions_ && directivesOpen_ && IsDirectiveWord(argument)) {
        AddDirective(std::string_view(argument).substr(1, argument.size() - 2));
        continue;
      }
      // The first argument that is no directive closes the directives, so a later "[parse]" is an
      // ordinary word.
      directivesOpen_ = false;
      // A lone "@" stays an ordinary word, and so does "@name" after "--".
      if (!endOfOptions_ && argument.size() >= 2 && argument.front() == '@') {
        ResponseFileWords file = ReadResponseFile(argument.substr(1));
        if (file.error) {
          responseFileErrors_.push_back(std::move(*file.error));
        }
        // These words go straight to ReadWord, so a directive or "@name" inside the file is not
        // expanded. A "--" in the file also ends the options for the arguments after it.
        for (const std::string& word : file.words) {
          ReadWord(word);
        }
        continue;
      }
      ReadWord(argument);
    }
    Finish();
    return std::move(result_);
  }

 private:
  static std::string_view FileName(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

  // Splits at the first colon: "env:A=1" gives the name "env" and the value "A=1". Without a colon
  // the name is recorded with no value. A repeated name adds to its existing entry, which keeps
  // its place.
  void AddDirective(std::string_view content) {
    const size_t colon = content.find(':');
    const std::string name(content.substr(0, colon));
    auto entry = std::find_if(result_.directives.begin(), result_.directives.end(),
                              [&](const auto& directive) { return directive.first == name; });
    if (entry == result_.directives.end()) {
      result_.directives.emplace_back(name, std::vector<std::string>());
      entry = result_.directives.end() - 1;
    }
    if (colon != std::string_view::npos) {
      entry->second.emplace_back(content.substr(colon + 1));
    }
  }

  std::optional<size_t> FindAlias(std::string_view word) const {
    for (size_t i = 0; i < root_.options.size(); ++i) {
      if (root_.options[i].HasAlias(word)) {
        return i;
      }
    }
    return std::nullopt;
  }

  void ReadWord(std::string_view word) {
    if (endOfOptions_) {
      Unmatched(word);
      return;
    }
    if (word == "--") {
      endOfOptions_ = true;
      awaitingValue_.reset();
      return;
    }
    // The whole word is tried before it is split, so an alias that itself held ':' or '=' would
    // still match.
    if (std::optional<size_t> option = FindAlias(word)) {
      Occurrence(*option, word);
      return;
    }
    // "--verbose=true" is read as "--verbose" followed by the value "true"; "--verbose=" counts as
    // the option without a value.
    const size_t separator = word.find_first_of(":=");
    if (separator != std::string_view::npos) {
      if (std::optional<size_t> option = FindAlias(word.substr(0, separator))) {
        Occurrence(*option, word.substr(0, separator));
        PlainValueIfAny(word.substr(separator + 1));
        return;
      }
    }
    if (ReadGroupedLetters(word)) {
      return;
    }
    PlainValue(word);
  }

  // Reads several one-letter options from one word: "-vh" gives "-v" and "-h". The first letter
  // must be a known alias, otherwise nothing is recorded and the caller goes on to treat the word
  // as a plain value.
  bool ReadGroupedLetters(std::string_view word) {
    if (word.size() < 3 || word[0] != '-' || word[1] == '-' || word[2] == ':' || word[2] == '=' ||
        !FindAlias(LetterAlias(word[1]))) {
      return false;
    }
    for (size_t i = 1; i < word.size(); ++i) {
      if (word[i] == ':' || word[i] == '=') {
        PlainValueIfAny(word.substr(i + 1));
        return true;
      }
      const std::string alias = LetterAlias(word[i]);
      std::optional<size_t> option = FindAlias(alias);
      // From the first unknown letter on, the rest is a value: "-vtrue" gives "-v" and then
      // "true".
      if (!option) {
        PlainValue(word.substr(i));
        return true;
      }
      Occurrence(*option, alias);
    }
    return true;
  }

  static std::string LetterAlias(char letter) { return std::string{'-', letter}; }

  void Occurrence(size_t option, std::string_view written) {
    OptionResult& occurrences = result_.options[option];
    if (!occurrences.given) {
      occurrences.given = true;
      occurrences.writtenAs = std::string(written);
      // Taken before the word is appended, so the count equals the index the word is about to get.
      occurrences.firstPosition = WordCount();
    }
    result_.words.emplace_back(written);
    // Version and help options take no value, so a "true" behind them ends up unmatched.
    if (root_.options[option].kind == OptionKind::TruthValue) {
      awaitingValue_ = option;
    } else {
      awaitingValue_.reset();
    }
  }

  void PlainValueIfAny(std::string_view value) {
    if (!value.empty()) {
      PlainValue(value);
    }
  }

  // One occurrence takes at most one value. In "--verbose yes true" the word "yes" is unmatched
  // and closes the option, so "true" is unmatched as well.
  void PlainValue(std::string_view value) {
    if (awaitingValue_ && ReadTruthValue(value)) {
      result_.words.emplace_back(value);
      result_.options[*awaitingValue_].values.emplace_back(value);
      awaitingValue_.reset();
      return;
    }
    Unmatched(value);
  }

  void Unmatched(std::string_view value) {
    awaitingValue_.reset();
    result_.words.emplace_back(value);
    result_.unmatched.emplace_back(value);
  }

  size_t WordCount() const { return result_.words.size(); }

  void Finish() {
    if (result_.rootWord.empty()) {
      result_.rootWord = root_.name;
    }
    // Fills the slot the constructor reserved; without that slot every firstPosition would be one
    // too low.
    result_.words.front() = result_.rootWord;

    for (std::string& message : responseFileErrors_) {
      result_.errors.push_back({std::move(message), std::nullopt});
    }
    std::vector<size_t> given;
    for (size_t i = 0; i < root_.options.size(); ++i) {
      if (result_.options[i].given) {
        given.push_back(i);
      } else if (root_.options[i].defaultValue) {
        result_.options[i].writtenAs = root_.options[i].LongAlias();
      }
    }
    // Each occurrence appends its own word, so first positions differ and the order is
    // unambiguous.
    std::sort(given.begin(), given.end(), [&](size_t left, size_t right) {
      return result_.options[left].firstPosition < result_.options[right].firstPosition;
    });
    for (size_t option : given) {
      const OptionResult& occurrences = result_.options[option];
      // Values are counted, not occurrences: "-v true -v false" is an error, "-v -v true" is not.
      if (occurrences.values.size() > 1) {
        result_.errors.push_back({"Option '" + occurrences.writtenAs + "' expects a single argument but " +
                                      std::to_string(occurrences.values.size()) + " were provided.",
                                  option});
      }
      // Options filled in from defaults are not in the given list, so they do not conflict with
      // the version option.
      if (root_.options[option].kind == OptionKind::Version && given.size() > 1) {
        result_.errors.push_back({occurrences.writtenAs + " option cannot be combined with other arguments.", option});
      }
    }
    for (const std::string& word : result_.unmatched) {
      result_.errors.push_back({"Unrecognized command or argument '" + word + "'.", std::nullopt});
    }
  }

  const RootCommand& root_;
  ParseResult result_;
  std::vector<std::string> responseFileErrors_;
  bool directivesOpen_ = true;
  bool endOfOptions_ = false;
  // The truth-value option whose occurrence was the last word read.
  std::optional<size_t> awaitingValue_;
};

}  // namespace

// The returned pointer refers into this result and is valid as long as the directives are not
// changed.
const std::vector<std::string>* ParseResult::Directive(std::string_view name) const {
  for (const auto& [directiveName, values] : directives) {
    if (directiveName == name) {
      return &values;
    }
  }
  return nullptr;
}

bool ParseResult::HasRootError() const {
  return std::any_of(errors.begin(), errors.end(), [](const ParseError& error) { return !error.option; });
}

bool ParseResult::HasOptionError(size_t option) const {
  // An error without an option compares unequal to every index, so root errors are not counted
  // here.
  return std::any_of(errors.begin(), errors.end(), [&](const ParseError& error) { return error.option == option; });
}

ParseResult ReadArguments(const RootCommand& root, const std::vector<std::string>& arguments) {
  return ArgumentReader(root).Read(arguments);
}

bool OptionTruthValue(const RootCommand& root, const ParseResult& result, size_t option) {
  const OptionResult& occurrences = result.options[option];
  if (occurrences.given) {
    // With several values the first one decides.
    return occurrences.values.empty() || ReadTruthValue(occurrences.values.front()).value_or(false);
  }
  const std::optional<OptionDefault>& fallback = root.options[option].defaultValue;
  return fallback && DefaultTruthValue(*fallback);
}

bool IsImplied(const RootCommand& root, const ParseResult& result, size_t option) {
  return !result.options[option].given && root.options[option].defaultValue.has_value();
}

}  // namespace Vantrell

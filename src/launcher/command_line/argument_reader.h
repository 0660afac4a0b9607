#pragma once

// Reads the process arguments into a ParseResult: the program name, "--", the leading directives
// ("[parse]", "[env:NAME=VALUE]", ...), response files, option names, name-with-value words,
// grouped letters and the truth values that options take. Reading never fails and never stops:
// every problem becomes an error entry, in the order the processing steps report them (response
// files, then each option in the order of first occurrence, then unmatched words).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/command_line/command_line_options.h"

namespace Vantrell {

struct OptionResult {
  // Written explicitly, as opposed to filled in from the default or absent.
  bool given = false;
  // The alias as written at the first occurrence; the long alias when filled in from the default.
  std::string writtenAs;
  // Index into ParseResult::words of the first occurrence.
  size_t firstPosition = 0;
  std::vector<std::string> values;
};

struct ParseError {
  std::string message;
  // The option the error belongs to; none for the root.
  std::optional<size_t> option;
};

struct ParseResult {
  std::string rootWord;
  // One per option of the root command, in the same order.
  std::vector<OptionResult> options;
  // Directive names with their values, in order of first appearance.
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::vector<std::string> unmatched;
  std::vector<ParseError> errors;
  // Every word read, apart from directives and "--", root word first.
  std::vector<std::string> words;

  // The directive's values, or none when the directive is absent.
  const std::vector<std::string>* Directive(std::string_view name) const;
  bool HasErrors() const { return !errors.empty(); }
  bool HasRootError() const;
  bool HasOptionError(size_t option) const;
};

ParseResult ReadArguments(const RootCommand& root, const std::vector<std::string>& arguments);

// A truth-value option's value for the run: true when given without value, the default when not
// given.
bool OptionTruthValue(const RootCommand& root, const ParseResult& result, size_t option);

// A truth-value option filled in from its default.
bool IsImplied(const RootCommand& root, const ParseResult& result, size_t option);

}  // namespace Vantrell

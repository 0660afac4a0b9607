// Fuzzes the reading of arguments and response files and the texts made from the result.
//
// Input: arguments separated by line feeds or NUL bytes; after the first \x01 byte comes the
// content of a response file that the arguments name "@r". "@r" inside that file names it again,
// so nesting and self-reference are reached too.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_line/argument_reader.h"
#include "launcher/command_line/command_line_options.h"
#include "launcher/command_line/completions.h"
#include "launcher/command_line/help_text.h"
#include "launcher/command_line/parse_diagram.h"
#include "launcher/command_line/suggestions.h"

namespace {

// Empty until LLVMFuzzerInitialize stores the folder's path; the response file's path is built
// from it for each input.
std::string& Directory() {
  static std::string directory;
  return directory;
}

const Vantrell::RootCommand& Root() {
  static const Vantrell::RootCommand root = [] {
    auto [verbose, forceInstall, installService] = Vantrell::CommandLineOptions::DefineGlobalOptions();
    return Vantrell::BuildRootCommand("vantrell", "Vantrell", {verbose, forceInstall, installService}, nullptr);
  }();
  return root;
}

// Runs at exit; the error_code overload keeps a failed removal from throwing there.
void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(Directory(), ignored);
}

// Goes left to right and does not search the inserted text again, so `to` may contain `from`.
// `from` must not be empty: the search would then never advance.
std::string Replace(std::string_view text, std::string_view from, const std::string& to) {
  std::string result;
  size_t start = 0;
  for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
    result.append(text.substr(start, found - start));
    result += to;
    start = found + from.size();
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    abort();
  }
  Directory() = pattern;
  // Registered after Directory() has made its static string, so the handler runs before that
  // string is destroyed.
  atexit(RemoveDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\x01');
  const std::string responseFile = "@" + Directory() + "/r";
  if (split != std::string_view::npos) {
    std::ofstream file(Directory() + "/r", std::ios::binary | std::ios::trunc);
    file << Replace(input.substr(split + 1), "@r", responseFile);
  } else {
    // Without this, a file left by an earlier input would change what "@r" reads, and a finding
    // could not be repeated from its input alone.
    std::filesystem::remove(Directory() + "/r");
  }

  std::vector<std::string> arguments;
  std::string_view rest = input.substr(0, split);
  while (true) {
    // The explicit length 2 keeps the NUL in the set. "a\n\nb" gives "a", "" and "b"; empty input
    // gives one empty argument.
    const size_t end = rest.find_first_of(std::string_view("\n\0", 2));
    const std::string_view argument = rest.substr(0, end);
    arguments.push_back(argument == "@r" ? responseFile : std::string(argument));
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }

  const Vantrell::RootCommand& root = Root();
  const Vantrell::ParseResult result = Vantrell::ReadArguments(root, arguments);
  // words.back() below needs at least one word, and each unmatched argument must come with an
  // error.
  if (result.words.empty() || result.errors.size() < result.unmatched.size()) {
    abort();
  }
  Vantrell::ParseDiagram(root, result);
  Vantrell::CorrectionSuggestions(root, result.unmatched);
  // The numbers come from the input's size, so the same input repeats the same calls: size 130
  // gives 2 here and 30 for the help text.
  Vantrell::CompletionCandidates(root, result.words.back(), size % 64);
  Vantrell::HelpText(root, static_cast<int>(size % 100));
  return 0;
}

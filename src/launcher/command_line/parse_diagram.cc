/*
 * Works in two passes: the indices of the options to show are collected and ordered first, then
 * each is printed with its marks, so the order comes from the arguments and not from the root
 * command.
 */
#include "launcher/command_line/parse_diagram.h"

#include <algorithm>
#include <vector>

namespace Vantrell {

std::string ParseDiagram(const RootCommand& root, const ParseResult& result) {
  std::vector<size_t> given;
  std::vector<size_t> implied;
  for (size_t option = 0; option < root.options.size(); ++option) {
    if (result.options[option].given) {
      given.push_back(option);
    } else if (IsImplied(root, result, option)) {
      implied.push_back(option);
    }
  }
  std::stable_sort(given.begin(), given.end(), [&](size_t left, size_t right) {
    return result.options[left].firstPosition < result.options[right].firstPosition;
  });
  // Implied options have no place among the arguments, so they follow the sorted ones in option
  // order.
  given.insert(given.end(), implied.begin(), implied.end());

  // The root's "!" stands for its own errors; an option's error marks that option below.
  std::string diagram = result.HasRootError() ? "![ " : "[ ";
  diagram += result.rootWord;
  for (size_t option : given) {
    diagram += " ";
    if (result.HasOptionError(option)) {
      diagram += "!";
    }
    if (IsImplied(root, result, option)) {
      diagram += "*";
    }
    diagram += "[ " + result.options[option].writtenAs + " ]";
  }
  diagram += " ]";
  if (!result.unmatched.empty()) {
    diagram +=
        "   ??"
        "?-->";  // split so that no compiler reads a trigraph
    for (const std::string& word : result.unmatched) {
      diagram += " " + word;
    }
  }
  return diagram;
}

}  // namespace Vantrell

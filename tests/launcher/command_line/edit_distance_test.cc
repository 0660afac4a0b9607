#include "launcher/command_line/edit_distance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line/command_line_options.h"
#include "launcher/command_line/suggestions.h"

namespace Vantrell {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndReplacements) {
  struct Case {
    std::string from;
    std::string to;
    size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc", "", 3},
      {"", "--help", 6},
      {"kitten", "sitting", 3},
      {"--verbos", "--verbose", 1},
      {"--forceinstall", "--force-install", 1},
      {"no", "-v", 2},
      {"foo", "-h", 3},
      {"--Verbose", "--verbose", 1},
      {"ab", "ba", 2},
      {"\xC3\xA9", "e", 1},
      {"\xC3\xA9\xC3\xA9", "", 2},
      {"x\xC3\xA9y", "x\xC3\xA8y", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
    EXPECT_EQ(EditDistance(c.to, c.from), c.distance) << c.to << " -> " << c.from;
  }
}

TEST(EditDistance, CommonBeginningCountsWholeCharacters) {
  EXPECT_EQ(CommonBeginningLength("--vers", "--version"), 6u);
  EXPECT_EQ(CommonBeginningLength("--vers", "--verbose"), 5u);
  EXPECT_EQ(CommonBeginningLength("", "-v"), 0u);
  EXPECT_EQ(CommonBeginningLength("\xC3\xA9x", "\xC3\xA9y"), 1u);
  EXPECT_EQ(CommonBeginningLength("\xC3\xA9", "\xC3\xA8"), 0u);
}

RootCommand Root() {
  auto [verbose, forceInstall, installService] = CommandLineOptions::DefineGlobalOptions();
  return BuildRootCommand("vantrell", "Vantrell", {verbose, forceInstall, installService}, nullptr);
}

TEST(Suggestions, PicksTheClosestAliasesWithinThree) {
  struct Case {
    std::string word;
    std::vector<std::string> aliases;
  };
  const Case cases[] = {
      {"--verbos", {"--verbose"}},
      {"--forceinstall", {"--force-install"}},
      {"--Verbose", {"--verbose"}},
      {"no", {"-v", "-h"}},
      {"foo", {"-v", "-h"}},
      {"x", {"-v", "-h"}},
      {"", {"-v", "-h"}},
      {"extra", {}},
      {"maybe", {}},
      {"true", {}},
      // Equal distance: the longer common beginning comes first.
      {"--vers", {"--version", "--verbose", "--help"}},
      {"/H", {"/h"}},
      {"-?x", {"-?"}},
      {"-vv", {"-v"}},
      {"--hepl", {"--help"}},
      {"--versoin", {"--version"}},
      {std::string(1000, 'v'), {}},
  };
  const RootCommand root = Root();
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestAliases(root, c.word), c.aliases) << c.word;
  }
}

TEST(Suggestions, WritesOneBlockPerWordThatHasSuggestions) {
  EXPECT_EQ(CorrectionSuggestions(Root(), {"no", "extra", "--verbos"}),
            "'no' was not matched. Did you mean one of the following?\n"
            "-v\n"
            "-h\n"
            "'--verbos' was not matched. Did you mean one of the following?\n"
            "--verbose\n");
  EXPECT_EQ(CorrectionSuggestions(Root(), {"extra"}), "");
}

}  // namespace
}  // namespace Vantrell

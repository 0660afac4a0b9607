#include "launcher/command_line/help_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantrell {
namespace {

TEST(WrapText, CutsAtWhiteSpaceKeepingItAtThePieceEnd) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", 10, {}},
      {"   ", 10, {}},
      {"short", 10, {"short"}},
      {"exactly10!", 10, {"exactly10!"}},
      {"Force install even if RustDesk already is installed [default: true]",
       61,
       {"Force install even if RustDesk already is installed ", "[default: true]"}},
      {"Force install even if RustDesk already is installed [default: true]",
       41,
       {"Force install even if RustDesk already ", "is installed [default: true]"}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      // Exactly the width left: still cut at the last white space.
      {"abc def ghi", 7, {"abc ", "def ", "ghi"}},
      {"abcd efg", 4, {"abcd", " ", "efg"}},
      {"one\ntwo\r\nthree", 80, {"one", "two", "three"}},
      {"a\n\nb", 80, {"a", "", "b"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      // Widths below one count as one, so wrapping always ends.
      {"abc", 0, {"a", "b", "c"}},
      {"ab", -3, {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapText(c.text, c.width), c.pieces) << "'" << c.text << "' at " << c.width;
  }
}

TEST(FirstColumn, SortsAliasesByPrefixThenRestAndDropsRepeatedRests) {
  const auto [verbose, forceInstall, installService] = CommandLineOptions::DefineGlobalOptions();
  const RootCommand root = BuildRootCommand("vantrell", "Vantrell", {verbose, forceInstall, installService}, nullptr);
  ASSERT_EQ(root.options.size(), 5u);
  EXPECT_EQ(FirstColumn(root.options[0]), "-v, --verbose");
  EXPECT_EQ(FirstColumn(root.options[1]), "--force-install");
  EXPECT_EQ(FirstColumn(root.options[2]), "--install-service");
  EXPECT_EQ(FirstColumn(root.options[3]), "--version");
  EXPECT_EQ(FirstColumn(root.options[4]), "-?, -h, --help");
  EXPECT_EQ(FirstColumn(Option{{"/B", "--a", "-C", "x", "/a"}, "", OptionKind::Help, std::nullopt}), "x, -C, --a, /B");
}

TEST(HelpText, UsageAndDescriptionWrapTwoColumnsShortOfTheWidth) {
  const auto [verbose, forceInstall, installService] = CommandLineOptions::DefineGlobalOptions();
  const RootCommand root =
      BuildRootCommand("averyveryverylongprogramname", "Vantrell", {verbose, forceInstall, installService}, nullptr);
  const std::string help = HelpText(root, 30);
  EXPECT_TRUE(
      help.starts_with("Description:\n"
                       "  Vantrell\n"
                       "\n"
                       "Usage:\n"
                       "  averyveryverylongprogramname\n"
                       "   [options]\n"
                       "\n"
                       "Options:\n"))
      << help;
}

}  // namespace
}  // namespace Vantrell

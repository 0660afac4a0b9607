/*
 * Checks the console's colour decision, the charset taken from the locale variables, and that both
 * ways of decoding console bytes agree, malformed UTF-8 included. The first two get their
 * variables as arguments, with nullptr for unset, so the real environment plays no part.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace Vantrell {
namespace {

TEST(ColourDecision, FollowsTerminalAndVariables) {
  struct Case {
    bool terminal;
    const char* noColor;
    const char* force;
    bool expected;
  };
  // A non-empty NO_COLOR, even "0", beats CLICOLOR_FORCE. An empty one turns colours off on a
  // terminal but yields to a force of "1" or "true" in any case; " 1" is not trimmed.
  const Case cases[] = {
      {true, nullptr, nullptr, true},   {true, "", nullptr, false},     {true, "0", "1", false},
      {false, nullptr, nullptr, false}, {false, nullptr, "1", true},    {false, nullptr, "TRUE", true},
      {false, nullptr, "tRuE", true},   {false, nullptr, "yes", false}, {false, nullptr, "", false},
      {false, "", "true", true},        {false, nullptr, " 1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideColours(c.terminal, c.noColor, c.force), c.expected)
        << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)")
        << " CLICOLOR_FORCE=" << (c.force ? c.force : "(unset)");
  }
}

// The first variable that is not blank decides even without a charset: "C" gives "" although a
// later one names ISO-8859-1.
TEST(ConsoleEncoding, CharsetComesFromFirstLocaleVariableThatIsNotBlank) {
  EXPECT_EQ(CharsetFromLocale(nullptr, nullptr, nullptr), "");
  EXPECT_EQ(CharsetFromLocale(nullptr, nullptr, "en_US.UTF-8"), "UTF-8");
  EXPECT_EQ(CharsetFromLocale("de_DE.ISO-8859-1@euro", nullptr, "en_US.UTF-8"), "ISO-8859-1");
  EXPECT_EQ(CharsetFromLocale("  ", "ja_JP.eucJP", "en_US.UTF-8"), "eucJP");
  EXPECT_EQ(CharsetFromLocale("", nullptr, "C"), "");
  EXPECT_EQ(CharsetFromLocale("C", nullptr, "en_US.ISO-8859-1"), "");
}

TEST(DecodeOwnedFromConsole, GivesWhatDecodeFromConsoleGives) {
  for (const std::string bytes : {"", "plain text\n",
                                  "\xEF\xBB\xBF"
                                  "bom",
                                  "a\xFF"
                                  "b\xC3",
                                  "gr\xC3\xBCn"}) {
    EXPECT_EQ(DecodeOwnedFromConsole(bytes), DecodeFromConsole(bytes)) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace Vantrell

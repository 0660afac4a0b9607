#include "launcher/console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "base/failure.h"

namespace Vantrell {
namespace {

TEST(ColourDecision, FollowsTerminalAndVariables) {
  struct Case {
    bool terminal;
    const char* noColor;
    const char* force;
    bool expected;
  };
  const Case cases[] = {
      {true, nullptr, nullptr, true},  {true, "", nullptr, false},     {true, "0", "1", false},
      {false, nullptr, nullptr, false}, {false, nullptr, "1", true},   {false, nullptr, "TRUE", true},
      {false, nullptr, "tRuE", true},  {false, nullptr, "yes", false}, {false, nullptr, "", false},
      {false, "", "true", true},       {false, nullptr, " 1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideColours(c.terminal, c.noColor, c.force), c.expected)
        << c.terminal << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)")
        << " CLICOLOR_FORCE=" << (c.force ? c.force : "(unset)");
  }
}

TEST(ConsoleEncoding, CharsetComesFromFirstLocaleVariableThatIsNotBlank) {
  EXPECT_EQ(CharsetFromLocale(nullptr, nullptr, nullptr), "");
  EXPECT_EQ(CharsetFromLocale(nullptr, nullptr, "en_US.UTF-8"), "UTF-8");
  EXPECT_EQ(CharsetFromLocale("de_DE.ISO-8859-1@euro", nullptr, "en_US.UTF-8"), "ISO-8859-1");
  EXPECT_EQ(CharsetFromLocale("  ", "ja_JP.eucJP", "en_US.UTF-8"), "eucJP");
  EXPECT_EQ(CharsetFromLocale("", nullptr, "C"), "");
  EXPECT_EQ(CharsetFromLocale("C", nullptr, "en_US.ISO-8859-1"), "");
}

TEST(Utf8Decoding, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBFkept", "\xEF\xBB\xBFkept"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},
      {"\xE2\x82", r},
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUtf8Lossy(c.input), c.expected) << c.input;
  }
}

TEST(FailureText, LaysOutTypeMessageAndInnerFailures) {
  const auto own = std::make_exception_ptr(Failure("Vantrell.VantrellException", "rm returned exit code 1"));
  EXPECT_EQ(FailureText(own), "Vantrell.VantrellException: rm returned exit code 1");

  const auto empty = std::make_exception_ptr(Failure("Vantrell.VantrellException", ""));
  EXPECT_EQ(FailureText(empty), "Vantrell.VantrellException");

  const auto inner = std::make_exception_ptr(Failure("Vantrell.InnerException", "inner\nsecond line"));
  const auto outer = std::make_exception_ptr(
      Failure("Vantrell.OuterException", "outer", std::make_exception_ptr(Failure("Vantrell.MiddleException", "middle", inner))));
  EXPECT_EQ(FailureText(outer),
            "Vantrell.OuterException: outer\n"
            " ---> Vantrell.MiddleException: middle\n"
            " ---> Vantrell.InnerException: inner\n"
            "second line\n"
            "   --- End of inner exception stack trace ---\n"
            "   --- End of inner exception stack trace ---");
}

TEST(FailureText, NamesForeignExceptionsInTheSystemsOwnNamespace) {
  EXPECT_EQ(FailureText(std::make_exception_ptr(std::runtime_error("boom"))), "Vantrell.Exception: boom");
  const auto system = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied), "open"));
  EXPECT_EQ(FailureTypeName(system), "Vantrell.SystemException");
  EXPECT_EQ(FailureText(std::make_exception_ptr(42)), "Vantrell.Exception: An exception of an unknown type was raised.");
  EXPECT_EQ(FailureText(nullptr), "");
}

}  // namespace
}  // namespace Vantrell

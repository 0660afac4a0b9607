#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Vantrell {
namespace {

// A stray continuation byte inside the text joins the character before it; stray bytes at the
// start make one character together. Count and cut must agree on every case.
TEST(Characters, StrayContinuationBytesJoinTheCharacterBeforeThem) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> characters;
  };
  const Case cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"a\xC3\xA9z", {"a", "\xC3\xA9", "z"}},
      {"a\x80"
       "b",
       {"a\x80", "b"}},
      {"a\x80\x80", {"a\x80\x80"}},
      {"\xC3\xA9\x80z", {"\xC3\xA9\x80", "z"}},
      {"\x80"
       "ab",
       {"\x80", "a", "b"}},
      {"\x80\xBF"
       "a",
       {"\x80\xBF", "a"}},
      {"\x80", {"\x80"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Characters(c.text), c.characters) << ::testing::PrintToString(c.text);
    EXPECT_EQ(CharacterCount(c.text), c.characters.size()) << ::testing::PrintToString(c.text);
  }
}

TEST(Trim, RemovesOnlyTheGivenBytesAndOnlyAtTheEdges) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
    std::string_view trimmed;
    std::string_view endTrimmed;
  };
  const Case cases[] = {
      {"", " ", "", ""},
      {"   ", " ", "", ""},
      {" \ta b\t ", " ", "\ta b\t", " \ta b\t"},
      {" \ta b\t ", " \t", "a b", " \ta b"},
      {"Not Found\r\n", "\r\n", "Not Found", "Not Found"},
      {"\r\nline\r\n\n\r", "\r\n", "line", "\r\nline"},
      {"x", "", "x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.bytes), c.trimmed) << ::testing::PrintToString(c.text);
    EXPECT_EQ(TrimEnd(c.text, c.bytes), c.endTrimmed) << ::testing::PrintToString(c.text);
  }
  EXPECT_EQ(TrimLineEnd(" value \r\n"), " value ");
  EXPECT_EQ(TrimWhiteSpace("\v\f value\t\r\n"), "value");
}

TEST(ParseDecimal, TakesOnlyAWholeNumberThatFits) {
  EXPECT_EQ(ParseDecimal<std::uint64_t>("0"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551615"), std::optional<std::uint64_t>(UINT64_MAX));
  EXPECT_EQ(ParseDecimal<std::uint64_t>("007"), std::optional<std::uint64_t>(7));
  EXPECT_EQ(ParseDecimal<long>("-42"), std::optional<long>(-42));
  EXPECT_EQ(ParseDecimal<int>("2147483647"), std::optional<int>(2147483647));
  for (const std::string_view wrong : {"", "-", "+1", " 1", "1 ", "1x", "0x10", "1.5", "18446744073709551616"}) {
    EXPECT_EQ(ParseDecimal<std::uint64_t>(wrong), std::nullopt) << wrong;
  }
  EXPECT_EQ(ParseDecimal<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(ParseDecimal<int>("2147483648"), std::nullopt);
  EXPECT_EQ(ParseDecimal<int>("-2147483649"), std::nullopt);
}

}  // namespace
}  // namespace Vantrell

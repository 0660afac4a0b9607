#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Vantrell

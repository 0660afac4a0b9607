#include "config/json_events.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

namespace Vantrell {
namespace {

using namespace std::string_literals;

// Writes down every event, one line each, and refuses the value at one offset when asked.
class Recorder final : public JsonEvents {
 public:
  explicit Recorder(std::optional<std::size_t> refuseAt = std::nullopt) : refuseAt_(refuseAt) {}

  std::optional<JsonRefusal> Value(JsonKind kind, std::string* text, std::size_t depth, std::size_t offset) override {
    events += "value " + std::to_string(depth) + " at " + std::to_string(offset) + ": " +
              std::string(JsonKindName(kind)) + (text != nullptr ? " '" + *text + "'" : "") + "\n";
    if (refuseAt_ == offset) {
      return JsonRefusal{offset, "refused"};
    }
    return std::nullopt;
  }
  void Key(const std::string& name, std::size_t depth) override {
    events += "key " + std::to_string(depth) + ": " + name + "\n";
  }
  void Closed(std::size_t depth) override { events += "closed " + std::to_string(depth) + "\n"; }

  std::string events;

 private:
  std::optional<std::size_t> refuseAt_;
};

TEST(JsonEvents, TellEachValueWithItsDepthAndWhereItStarts) {
  // Numbers are followed by a comma, by white space and by a bracket: the parser reads one
  // character past a number before it tells of it.
  const std::string text =
      " {\"a\" : [1,22 , -3.5e2], \"b\":{\"c\":\"x\\u00e9\",\"d\" :[[]]},\n\"e\":true ,\"f\":null}\n";
  Recorder recorder;
  EXPECT_EQ(ReadJsonEvents(text, recorder, 64), std::nullopt);
  EXPECT_EQ(recorder.events,
            "value 0 at 1: an object\n"
            "key 1: a\n"
            "value 1 at 8: an array\n"
            "value 2 at 9: a number\n"
            "value 2 at 11: a number\n"
            "value 2 at 16: a number\n"
            "closed 1\n"
            "key 1: b\n"
            "value 1 at 29: an object\n"
            "key 2: c\n"
            "value 2 at 34: a string 'x\xC3\xA9'\n"
            "key 2: d\n"
            "value 2 at 49: an array\n"
            "value 3 at 50: an array\n"
            "closed 3\n"
            "closed 2\n"
            "closed 1\n"
            "key 1: e\n"
            "value 1 at 60: a boolean\n"
            "key 1: f\n"
            "value 1 at 70: null\n"
            "closed 0\n");
}

TEST(JsonEvents, EndAtTheFirstRefusalTheTextsOrTheReaders) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> refuseAt;
    std::size_t maximumDepth;
    std::size_t offset;
    std::string description;
    std::string events;
  };
  const Case cases[] = {
      {"the reader's", "[1, 2, 3]", 4, 64, 4, "refused",
       "value 0 at 0: an array\nvalue 1 at 1: a number\nvalue 1 at 4: a number\n"},
      {"too deep", "[[[[]]]]", std::nullopt, 3, 3, "values nest more than 3 levels deep",
       "value 0 at 0: an array\nvalue 1 at 1: an array\nvalue 2 at 2: an array\nvalue 3 at 3: an array\n"},
      {"a trailing comma", "[1,]", std::nullopt, 64, 3,
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal",
       "value 0 at 0: an array\nvalue 1 at 1: a number\n"},
      {"a second value", "1 2", std::nullopt, 64, 2,
       "syntax error while parsing value - unexpected number literal; expected end of input",
       "value 0 at 0: a number\n"},
      {"a zero character after the value", "{}\0"s, std::nullopt, 64, 2, "unexpected character U+0000",
       "value 0 at 0: an object\nclosed 0\n"},
      {"a character beyond ASCII", "[\xF0\x9F\x98\x80]", std::nullopt, 64, 1, "unexpected character U+1F600",
       "value 0 at 0: an array\n"},
      {"a byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, 64, 0, "unexpected character U+FEFF", ""},
      {"nothing", "", std::nullopt, 64, 0,
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal", ""},
  };
  for (const Case& c : cases) {
    Recorder recorder(c.refuseAt);
    const std::optional<JsonRefusal> refusal = ReadJsonEvents(c.text, recorder, c.maximumDepth);
    ASSERT_TRUE(refusal.has_value()) << c.name;
    EXPECT_EQ(refusal->offset, c.offset) << c.name;
    EXPECT_EQ(refusal->description, c.description) << c.name;
    EXPECT_EQ(recorder.events, c.events) << c.name;
  }
}

TEST(JsonPlaces, CountLinesAndCharactersFromOne) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::string place;
  };
  const Case cases[] = {
      {"{}", 0, "line 1, column 1"},
      {"{}", 2, "line 1, column 3"},
      {"{\n  x", 4, "line 2, column 3"},
      {"\n\n", 2, "line 3, column 1"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 9, "line 1, column 4"},
      {"a\r\nb", 3, "line 2, column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonPlace(c.text, c.offset), c.place) << ::testing::PrintToString(c.text) << " at " << c.offset;
  }
}

}  // namespace
}  // namespace Vantrell

/*
 * Checks the steps from the bytes of a settings file to its values. DecodeSettingsBytes turns the
 * bytes into UTF-8 text, and ReadSettingsText turns such text into an optional RustDeskConfig or
 * throws. ReadReleaseSetting takes the "release" member from the same kind of text and hands back
 * a problem as a string instead. Refusals are compared by their full text, so a change to their
 * wording or position fails here too.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/failure.h"
#include "support/rustdesk_config_printer.h"

namespace Vantrell {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8. Decoding puts it where the input is malformed instead of failing; inside a JSON
// string it survives as text, while outside strings ReadSettingsText refuses it.
const std::string kReplacement = "\xEF\xBF\xBD";

// The leading mark selects the encoding and is removed once. The UTF-32 LE mark FF FE 00 00 begins
// with the UTF-16 LE mark FF FE, so the longer one has to win, or such a file would read as UTF-16
// with a zero character in front.
TEST(SettingsDecoding, HonoursAndDropsByteOrderMarks) {
  struct Case {
    const char* name;
    // Literals with zero bytes need the s suffix, because a conversion from a plain char pointer
    // ends at the first zero.
    std::string bytes;
    std::string text;
  };
  // In the UTF-16 LE pair, 3D D8 00 DE are the units D83D and DE00, which give 0x10000 + 0x3D *
  // 0x400 + 0x200 = U+1F600. Some literals are split because a hex escape takes in every hex digit
  // after it: "\xFFb" would be a single escape.
  const Case cases[] = {
      {"no mark", "{\"host\":\"a\"}", "{\"host\":\"a\"}"},
      {"UTF-8 mark", "\xEF\xBB\xBF{}", "{}"},
      {"lone UTF-8 mark", "\xEF\xBB\xBF", ""},
      {"second UTF-8 mark stays text", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {"UTF-16 LE", "\xFF\xFE{\0\xE9\0}\0"s, "{\xC3\xA9}"},
      {"UTF-16 BE", "\xFE\xFF\0{\0\xE9\0}"s, "{\xC3\xA9}"},
      {"UTF-16 LE pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"UTF-16 BE pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
      {"lone UTF-16 LE mark", "\xFF\xFE", ""},
      {"lone UTF-16 BE mark", "\xFE\xFF", ""},
      {"UTF-16 unpaired high surrogate", "\xFF\xFE\x3D\xD8x\0"s, kReplacement + "x"},
      {"UTF-16 high surrogate at the end",
       "\xFF\xFE"
       "a\0\x3D\xD8"s,
       "a" + kReplacement},
      {"UTF-16 unpaired low surrogate", "\xFE\xFF\xDE\x00\0x"s, kReplacement + "x"},
      {"UTF-16 odd byte at the end", "\xFF\xFE{\0}"s, "{" + kReplacement},
      {"UTF-32 LE", "\xFF\xFE\0\0{\0\0\0\x00\xF6\x01\0}\0\0\0"s, "{\xF0\x9F\x98\x80}"},
      {"UTF-32 BE", "\0\0\xFE\xFF\0\0\0{\0\x01\xF6\x00\0\0\0}"s, "{\xF0\x9F\x98\x80}"},
      {"lone UTF-32 LE mark", "\xFF\xFE\0\0"s, ""},
      {"lone UTF-32 BE mark", "\0\0\xFE\xFF"s, ""},
      {"UTF-32 beyond U+10FFFF", "\0\0\xFE\xFF\0\x11\0\0"s, kReplacement},
      {"UTF-32 surrogate", "\xFF\xFE\0\0\0\xD8\0\0"s, kReplacement},
      {"UTF-32 short unit at the end", "\xFF\xFE\0\0{\0\0\0}\0"s, "{" + kReplacement},
      {"malformed UTF-8",
       "{\"host\":\"a\xFF"
       "b\xC3\"}",
       "{\"host\":\"a" + kReplacement + "b" + kReplacement + "\"}"},
      {"malformed UTF-8 after a mark", "\xEF\xBB\xBF\xC0\xAF", kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSettingsBytes(c.bytes), c.text) << c.name;
  }
}

struct Accepted {
  const char* name;
  std::string text;
  // nullopt stands for a file that says null, an empty RustDeskConfig for an object that sets none
  // of the four members.
  std::optional<RustDeskConfig> record;
};

// Only top-level members with exactly matching decoded names count, and the last of several
// duplicates decides: "key":"first" followed by "key":null leaves Key absent. An empty string is a
// value, not an absence.
TEST(SettingsReading, ReadsTheFourMembersByTheRules) {
  const Accepted cases[] = {
      {"null", "null", std::nullopt},
      {"null in white space", " \r\n\tnull \n", std::nullopt},
      {"empty object", "{}", RustDeskConfig{}},
      {"host only", "{\"host\":\"10.0.0.5:21116\"}", RustDeskConfig{.Host = "10.0.0.5:21116"}},
      {"all four", "{\"host\":\"h:1\",\"key\":\"k\",\"relay\":\"r:2\",\"api\":\"https://api\"}",
       RustDeskConfig{.Host = "h:1", .Key = "k", .RelayServer = "r:2", .API = "https://api"}},
      {"null members stay absent", "{\"host\":null,\"key\":null,\"relay\":null,\"api\":null}", RustDeskConfig{}},
      {"empty strings are kept", "{\"host\":\"\",\"key\":\"\"}", RustDeskConfig{.Host = "", .Key = ""}},
      {"names are matched with case", "{\"Host\":\"a\",\"Key\":\"b\",\"RELAY\":\"c\",\"Api\":\"d\"}", RustDeskConfig{}},
      {"other members are skipped whatever they hold",
       "{\"port\":21116,\"list\":[1,true,null,{\"host\":5}],\"nested\":{\"key\":[\"x\"]},\"f\":-1.5e300,"
       "\"big\":123456789012345678901234567890,\"t\":false,\"relay\":\"r\"}",
       RustDeskConfig{.RelayServer = "r"}},
      {"nested members of the four names do not count", "{\"x\":{\"host\":\"inner\"},\"host\":\"outer\"}",
       RustDeskConfig{.Host = "outer"}},
      {"the later duplicate wins", "{\"host\":\"first\",\"host\":\"second\"}", RustDeskConfig{.Host = "second"}},
      {"a later null wins", "{\"key\":\"first\",\"key\":null}", RustDeskConfig{}},
      {"a later string wins over null", "{\"key\":null,\"key\":\"k\"}", RustDeskConfig{.Key = "k"}},
      {"escapes are decoded", "{\"host\":\"a\\\\b\\\"c\\u00e9\\ud83d\\ude00\\n\\u0000\"}",
       RustDeskConfig{.Host = "a\\b\"c\xC3\xA9\xF0\x9F\x98\x80\n\0"s}},
      {"escaped member names match", "{\"\\u0068ost\":\"h\"}", RustDeskConfig{.Host = "h"}},
      {"a backslash stays a backslash", "{\"host\":\"C:\\\\srv\"}", RustDeskConfig{.Host = "C:\\srv"}},
      {"non-ASCII values", "{\"key\":\"\xC3\xA9\xE2\x82\xAC\"}", RustDeskConfig{.Key = "\xC3\xA9\xE2\x82\xAC"}},
      {"white space around everything", "\n {\n \"host\" :\t\"h\" ,\r\n \"key\" : \"k\" \n}\n\n",
       RustDeskConfig{.Host = "h", .Key = "k"}},
  };
  for (const Accepted& c : cases) {
    std::optional<RustDeskConfig> record;
    // record stays nullopt when the call throws, which would pass for a correct result in the
    // "null" cases, so a throw has to fail by itself.
    ASSERT_NO_THROW(record = ReadSettingsText(c.text)) << c.name;
    EXPECT_EQ(record, c.record) << c.name;
  }
}

std::string Refusal(std::string_view text) {
  try {
    ReadSettingsText(text);
  } catch (...) {
    // std::current_exception gives the exception only while it is being handled, so the text has
    // to be made inside this handler.
    return FailureText(std::current_exception());
  }
  // Cannot equal an expected failure, since those start with the exception's type name; a text
  // that is wrongly accepted therefore fails its case.
  return "(accepted)";
}

// Lines and columns count from 1. The position is the start of the bad value or token, the
// offending character within a string, or one past the last character when the text ends too soon.
TEST(SettingsReading, RefusesEverythingElseSayingWhatAndWhere) {
  struct Refused {
    const char* name;
    std::string text;
    std::string failure;
  };
  const std::string prefix = "Vantrell.JsonException: Invalid settings file at ";
  // In {"host":"h","host":1.5} the first value ends at column 11, the comma is 12, the second name
  // fills 13 to 18 and the colon is 19, so 1.5 is reported at 20. Columns count characters, not
  // bytes: each euro sign takes three bytes but one column, which puts the brace in the last case
  // at 9 rather than 13.
  const Refused cases[] = {
      {"white space only", " \r\n\t ",
       prefix + "line 2, column 3: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                "literal"},
      {"array", "[]", prefix + "line 1, column 1: the settings must be an object or null, not an array"},
      {"string", "  \"x\"", prefix + "line 1, column 3: the settings must be an object or null, not a string"},
      {"number", "\n21116", prefix + "line 2, column 1: the settings must be an object or null, not a number"},
      {"boolean", "true", prefix + "line 1, column 1: the settings must be an object or null, not a boolean"},
      {"number member", "{\"host\":21116}",
       prefix + "line 1, column 9: the value of \"host\" must be a string or null, not a number"},
      {"boolean member", "{\"api\" : true}",
       prefix + "line 1, column 10: the value of \"api\" must be a string or null, not a boolean"},
      {"object member", "{\"relay\":\n  {}}",
       prefix + "line 2, column 3: the value of \"relay\" must be a string or null, not an object"},
      {"array member", "{\"key\":[\"k\"]}",
       prefix + "line 1, column 8: the value of \"key\" must be a string or null, not an array"},
      {"wrong member after a good one", "{\"host\":\"h\",\"host\":1.5}",
       prefix + "line 1, column 20: the value of \"host\" must be a string or null, not a number"},
      {"line comment", "{\"host\":\"h\" // mine\n}",
       prefix + "line 1, column 13: syntax error while parsing object - invalid literal; expected '}'"},
      {"block comment", "/* mine */ {}",
       prefix + "line 1, column 1: syntax error while parsing value - invalid literal"},
      {"trailing comma in the object", "{\"host\":\"h\",}",
       prefix + "line 1, column 13: syntax error while parsing object key - unexpected '}'; expected string literal"},
      {"trailing comma in a skipped array", "{\"x\":[1,2,]}",
       prefix +
           "line 1, column 11: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
      {"text after the value", "{} x",
       prefix + "line 1, column 4: syntax error while parsing value - invalid literal; expected end of input"},
      {"a second value", "{}\n{}",
       prefix + "line 2, column 1: syntax error while parsing value - unexpected '{'; expected end of input"},
      {"null then more", "null,",
       prefix + "line 1, column 5: syntax error while parsing value - unexpected ','; expected end of input"},
      {"unclosed object", "{\"host\":\"h\"",
       prefix + "line 1, column 12: syntax error while parsing object - unexpected end of input; expected '}'"},
      {"unclosed string", "{\"host\":\"h",
       prefix + "line 1, column 11: syntax error while parsing value - invalid string: missing closing quote"},
      {"single quotes", "{'host':'h'}",
       prefix + "line 1, column 2: syntax error while parsing object key - invalid literal; expected string literal"},
      {"raw control character in a string", "{\"host\":\"a\tb\"}",
       prefix + "line 1, column 11: syntax error while parsing value - invalid string: control character U+0009 (HT) "
                "must be escaped to \\u0009 or \\t"},
      {"lone surrogate escape", "{\"x\":\"\\ud800\"}",
       prefix + "line 1, column 13: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must "
                "be followed by U+DC00..U+DFFF"},
      {"a byte-order mark kept as text", "\xEF\xBB\xBF{}", prefix + "line 1, column 1: unexpected character U+FEFF"},
      {"a non-ASCII character outside strings", "{\"host\":\"h\",\n \xC3\xA9}",
       prefix + "line 2, column 2: unexpected character U+00E9"},
      {"a replacement character outside strings", "{}\xEF\xBF\xBD",
       prefix + "line 1, column 3: unexpected character U+FFFD"},
      {"a zero character after the value", "{}\0{"s, prefix + "line 1, column 3: unexpected character U+0000"},
      {"a zero character inside the value", "{\"host\":\0}"s, prefix + "line 1, column 9: unexpected character U+0000"},
      {"a zero character in a string", "{\"h\xC3\xA9\0\"}"s, prefix + "line 1, column 5: unexpected character U+0000"},
      {"an error before a zero character", "{,\0"s,
       prefix + "line 1, column 2: syntax error while parsing object key - unexpected ','; expected string literal"},
      {"only a zero character", "\0"s, prefix + "line 1, column 1: unexpected character U+0000"},
      {"columns count characters", "{\"\xE2\x82\xAC\xE2\x82\xAC\":1,}",
       prefix + "line 1, column 9: syntax error while parsing object key - unexpected '}'; expected string literal"},
  };
  for (const Refused& c : cases) {
    EXPECT_EQ(Refusal(c.text), c.failure) << c.name;
  }
}

std::string Nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SettingsReading, NestingStopsAtSixtyFourLevels) {
  // The settings object is the first level.
  EXPECT_EQ(ReadSettingsText("{\"x\":" + Nested(63) + ",\"host\":\"h\"}"), RustDeskConfig{.Host = "h"});
  // The five characters {"x": come first, so bracket n stands at column 5 + n and on level 1 + n.
  // The 64th is the first on level 65, at column 69. Depth counts even though the member is
  // skipped.
  EXPECT_EQ(Refusal("{\"x\":" + Nested(64) + ",\"host\":\"h\"}"),
            "Vantrell.JsonException: Invalid settings file at line 1, column 69: values nest more than 64 levels deep");
  // Ten columns and two levels come first, so level 65 is bracket 63, at column 73. No bracket is
  // closed, yet the depth is reported and not the early end of the text.
  EXPECT_EQ(Refusal("{\"x\":{\"y\":" + std::string(200000, '[')),
            "Vantrell.JsonException: Invalid settings file at line 1, column 73: values nest more than 64 levels deep");
}

TEST(SettingsReading, HugeTextsAreReadAndRefusalsStayShort) {
  const std::string huge(4 << 20, 'a');
  EXPECT_EQ(ReadSettingsText("{\"skipped\":\"" + huge + "\",\"key\":\"" + huge + "\"}"), RustDeskConfig{.Key = huge});
  // The opening {"skipped":" takes 12 columns and huge 4194304, so the control character is at
  // 4194317. The message does not quote the string, so it stays short however long the value is.
  EXPECT_EQ(Refusal("{\"skipped\":\"" + huge + "\x01\"}"),
            "Vantrell.JsonException: Invalid settings file at line 1, column 4194317: syntax error while parsing "
            "value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001");
}

}  // namespace
}  // namespace Vantrell

namespace Vantrell {
namespace {

const std::string kArmDigest = "bc4366af116b73203b448043ce4e63502e9e1647505282a1bb2fda87ebcd8a84";
// Upper case here, lower case above: both are accepted, and the expected release holds each digest
// as written.
const std::string kIntelDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(ReleaseSetting, AValidMemberIsTakenAndEveryOtherFormIsNamed) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ReleaseSetting> release;
    // Empty for a valid release and also for an absent or null one; only a broken "release" gives
    // a text, together with a release of nullopt.
    std::string problem;
  };
  // The two digest members without braces or a trailing comma, so that a case can put a version
  // before or after them.
  const std::string digests = R"("sha256-aarch64":")" + kArmDigest + R"(","sha256-x86_64":")" + kIntelDigest + "\"";
  const ReleaseSetting valid{"1.4.6", kArmDigest, kIntelDigest};
  // A version needs digits in each part: 1..4 is refused for its empty one. The last duplicate
  // counts, so 1.0 followed by 1.4.6 gives 1.4.6. After "lacks" come just the missing names, after
  // the colon all three.
  const Case cases[] = {
      {"valid", R"({"release":{"version":"1.4.6",)" + digests + "}}", valid, ""},
      {"valid with other members and the version twice",
       R"({"host":"h","release":{"note":1,"version":"1.0",)" + digests + R"(,"version":"1.4.6"}})", valid, ""},
      {"absent", R"({"host":"h"})", std::nullopt, ""},
      {"null", R"({"release":null})", std::nullopt, ""},
      {"file null", "null", std::nullopt, ""},
      {"capitalised name is another member", R"({"Release":"x"})", std::nullopt, ""},
      {"partial: one missing", R"({"release":{"version":"1.4.6","sha256-aarch64":")" + kArmDigest + "\"}}",
       std::nullopt,
       R"("release" lacks "sha256-x86_64": it needs "version", "sha256-aarch64" and "sha256-x86_64", all three)"},
      {"partial: empty", R"({"release":{}})", std::nullopt,
       R"("release" lacks "version", "sha256-aarch64" and "sha256-x86_64": it needs "version", "sha256-aarch64" )"
       R"(and "sha256-x86_64", all three)"},
      {"not an object", R"({"release":"1.4.6"})", std::nullopt, R"("release" must be an object, not a string)"},
      {"version a number", R"({"release":{"version":1.4,)" + digests + "}}", std::nullopt,
       R"("version" in "release" must be a string, not a number)"},
      {"version with a letter", R"({"release":{"version":"1.4.6b",)" + digests + "}}", std::nullopt,
       R"("version" in "release" must be digits and dots)"},
      {"version leading up", R"({"release":{"version":"../1",)" + digests + "}}", std::nullopt,
       R"("version" in "release" must be digits and dots)"},
      {"version with an empty part", R"({"release":{"version":"1..4",)" + digests + "}}", std::nullopt,
       R"("version" in "release" must be digits and dots)"},
      {"version empty", R"({"release":{"version":"",)" + digests + "}}", std::nullopt,
       R"("version" in "release" must be digits and dots)"},
      {"digest too short",
       R"({"release":{"version":"1.4.6","sha256-aarch64":"abc","sha256-x86_64":")" + kIntelDigest + "\"}}",
       std::nullopt, R"("sha256-aarch64" in "release" must be 64 hexadecimal digits)"},
      {"digest not hexadecimal",
       R"({"release":{"version":"1.4.6","sha256-aarch64":")" + kArmDigest + R"(","sha256-x86_64":")" +
           std::string(64, 'g') + "\"}}",
       std::nullopt, R"("sha256-x86_64" in "release" must be 64 hexadecimal digits)"},
  };
  for (const Case& c : cases) {
    // A broken "release" must not stop the rest of the file from being read, so ReadSettingsText
    // has to accept every text in this table.
    ASSERT_NO_THROW(ReadSettingsText(c.text)) << c.name;
    const ReleaseSettingRead read = ReadReleaseSetting(c.text);
    EXPECT_EQ(read.release, c.release) << c.name;
    EXPECT_EQ(read.problem, c.problem) << c.name;
  }
}

TEST(ReleaseSetting, LeavesTheFourMembersAsTheyAre) {
  // The version x is invalid, yet the members on either side of it are read. The parentheses
  // around the expected record keep the comma in its braces from splitting the macro's arguments.
  EXPECT_EQ(ReadSettingsText(R"({"host":"h","release":{"version":"x"},"key":"k"})"),
            (RustDeskConfig{.Host = "h", .Key = "k"}));
}

}  // namespace
}  // namespace Vantrell

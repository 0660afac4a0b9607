#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/failure.h"
#include "support/rustdesk_config_printer.h"

namespace Vantrell {
namespace {

using namespace std::string_literals;

const std::filesystem::path kFile = "/opt/vantrell/config.json";

// The text of each problem: its message, and the failure attached to it.
std::string ProblemsOf(const Settings& settings) {
  std::string text;
  for (const SettingsProblem& problem : settings.problems) {
    text += problem.message + "\n";
    if (problem.failure) {
      text += "  " + FailureText(problem.failure) + "\n";
    }
  }
  return text;
}

struct Accepted {
  const char* name;
  std::string text;
  // nullopt stands for a file that says null, an empty RustDeskConfig for an object that sets none
  // of the four members.
  std::optional<RustDeskConfig> record;
};

TEST(SettingsReading, ReadsTheFourMembersByTheRules) {
  const Accepted cases[] = {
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
    const Settings settings = ReadSettings(c.text, kFile);
    EXPECT_EQ(ProblemsOf(settings), "") << c.name;
    EXPECT_EQ(settings.server, c.record) << c.name;
    EXPECT_EQ(settings.release, std::nullopt) << c.name;
  }
}

TEST(SettingsReading, NothingOrNullGivesTheDefaults) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string problems;
  };
  const std::string null = "config file deserialized to null, using default config\n";
  const Case cases[] = {
      {"empty", "", ""},
      {"a lone byte-order mark", "\xFF\xFE", ""},
      {"null", "null", null},
      {"null in white space", " \r\n\tnull \n", null},
      {"null in UTF-16", "\xFE\xFF\0n\0u\0l\0l"s, null},
  };
  for (const Case& c : cases) {
    const Settings settings = ReadSettings(c.bytes, kFile);
    EXPECT_EQ(ProblemsOf(settings), c.problems) << c.name;
    EXPECT_EQ(settings.server, DefaultRustDeskConfig()) << c.name;
    EXPECT_EQ(settings.release, std::nullopt) << c.name;
  }
}

// The failure of text that is not valid, "(accepted)" for one that is. Text that is not valid
// gives the defaults and no release.
std::string Refusal(std::string_view text) {
  const Settings settings = ReadSettings(text, kFile);
  if (settings.problems.empty()) {
    return "(accepted)";
  }
  EXPECT_EQ(settings.server, DefaultRustDeskConfig());
  EXPECT_EQ(settings.release, std::nullopt);
  EXPECT_EQ(settings.problems.size(), 1u);
  EXPECT_EQ(settings.problems[0].message, "Error reading optional config file");
  return FailureText(settings.problems[0].failure);
}

TEST(SettingsReading, RefusesEverythingElseSayingWhatAndWhere) {
  struct Refused {
    const char* name;
    std::string text;
    std::string failure;
  };
  const std::string prefix = "Vantrell.JsonException: Invalid settings file at ";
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
      {"a second byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF{}",
       prefix + "line 1, column 1: unexpected character U+FEFF"},
      {"a byte-order mark in UTF-16", "\xFF\xFE\xFF\xFE{\0}\0"s,
       prefix + "line 1, column 1: unexpected character U+FEFF"},
      {"malformed UTF-8 outside strings", "{\"host\":\"h\",\xC3}",
       prefix + "line 1, column 13: unexpected character U+FFFD"},
      {"UTF-16 without a mark", "{\0}\0"s, prefix + "line 1, column 2: unexpected character U+0000"},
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
  EXPECT_EQ(ReadSettings("{\"x\":" + Nested(63) + ",\"host\":\"h\"}", kFile).server, RustDeskConfig{.Host = "h"});
  EXPECT_EQ(Refusal("{\"x\":" + Nested(64) + ",\"host\":\"h\"}"),
            "Vantrell.JsonException: Invalid settings file at line 1, column 69: values nest more than 64 levels deep");
  EXPECT_EQ(Refusal("{\"x\":{\"y\":" + std::string(200000, '[')),
            "Vantrell.JsonException: Invalid settings file at line 1, column 73: values nest more than 64 levels deep");
}

TEST(SettingsReading, HugeTextsAreReadAndRefusalsStayShort) {
  const std::string huge(4 << 20, 'a');
  EXPECT_EQ(ReadSettings("{\"skipped\":\"" + huge + "\",\"key\":\"" + huge + "\"}", kFile).server,
            RustDeskConfig{.Key = huge});
  EXPECT_EQ(Refusal("{\"skipped\":\"" + huge + "\x01\"}"),
            "Vantrell.JsonException: Invalid settings file at line 1, column 4194317: syntax error while parsing "
            "value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001");
}

const std::string kArmDigest = "bc4366af116b73203b448043ce4e63502e9e1647505282a1bb2fda87ebcd8a84";
// Upper case here, lower case above: both are accepted, and the expected release holds each digest
// as written.
const std::string kIntelDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// A "release" member that is not valid is named with its place, and the rest of the file still
// counts; a file that is not valid says nothing of its release.
TEST(ReleaseSetting, AValidMemberIsTakenAndEveryOtherFormIsNamedWithItsPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ReleaseSetting> release;
    std::string problems;
  };
  const std::string digests = R"("sha256-aarch64":")" + kArmDigest + R"(","sha256-x86_64":")" + kIntelDigest + "\"";
  const ReleaseSetting valid{"1.4.6", kArmDigest, kIntelDigest};
  const std::string validMember = R"("release":{"version":"1.4.6",)" + digests + "}";
  const std::string notValid =
      "The \"release\" member of /opt/vantrell/config.json is not valid, so the built-in release is installed: ";
  const std::string fileError =
      "Error reading optional config file\n  Vantrell.JsonException: Invalid settings file at ";
  const Case cases[] = {
      {"valid", "{" + validMember + "}", valid, ""},
      {"valid with other members and the version twice",
       R"({"host":"h","release":{"note":{"version":1},"version":"1.0",)" + digests + R"(,"version":"1.4.6"}})", valid,
       ""},
      {"absent", R"({"host":"h"})", std::nullopt, ""},
      {"null", R"({"release":null})", std::nullopt, ""},
      {"capitalised name is another member", R"({"Release":"x"})", std::nullopt, ""},
      {"nested in another member", R"({"x":{)" + validMember + "}}", std::nullopt, ""},
      {"a later member replaces an earlier one", R"({"release":"x",)" + validMember + "}", valid, ""},
      {"a later null removes an earlier one", "{" + validMember + R"(,"release":null})", std::nullopt, ""},
      {"a later one that is not valid", "{" + validMember + R"(,"release":{}})", std::nullopt,
       notValid + "line 1, column 209: \"release\" lacks \"version\", \"sha256-aarch64\" and \"sha256-x86_64\": "
                  "it needs \"version\", \"sha256-aarch64\" and \"sha256-x86_64\", all three\n"},
      {"partial: one missing", R"({"release":{"version":"1.4.6","sha256-aarch64":")" + kArmDigest + "\"}}",
       std::nullopt,
       notValid + "line 1, column 12: \"release\" lacks \"sha256-x86_64\": it needs \"version\", \"sha256-aarch64\" "
                  "and \"sha256-x86_64\", all three\n"},
      {"partial: empty", R"({"release":{}})", std::nullopt,
       notValid + "line 1, column 12: \"release\" lacks \"version\", \"sha256-aarch64\" and \"sha256-x86_64\": it "
                  "needs \"version\", \"sha256-aarch64\" and \"sha256-x86_64\", all three\n"},
      {"missing members are named before a value of the wrong kind", R"({"release":{"version":1}})", std::nullopt,
       notValid + "line 1, column 12: \"release\" lacks \"sha256-aarch64\" and \"sha256-x86_64\": it needs "
                  "\"version\", \"sha256-aarch64\" and \"sha256-x86_64\", all three\n"},
      {"not an object", R"({"release":"1.4.6"})", std::nullopt,
       notValid + "line 1, column 12: \"release\" must be an object, not a string\n"},
      {"an array", R"({"release": [1]})", std::nullopt,
       notValid + "line 1, column 13: \"release\" must be an object, not an array\n"},
      {"version a number", R"({"release":{"version":1.4,)" + digests + "}}", std::nullopt,
       notValid + "line 1, column 23: \"version\" in \"release\" must be a string, not a number\n"},
      {"version with a letter", R"({"release":{"version":"1.4.6b",)" + digests + "}}", std::nullopt,
       notValid + "line 1, column 23: \"version\" in \"release\" must be digits and dots\n"},
      {"version leading up", R"({"release":{"version":"../1",)" + digests + "}}", std::nullopt,
       notValid + "line 1, column 23: \"version\" in \"release\" must be digits and dots\n"},
      {"version with an empty part", R"({"release":{"version":"1..4",)" + digests + "}}", std::nullopt,
       notValid + "line 1, column 23: \"version\" in \"release\" must be digits and dots\n"},
      {"version empty", R"({"release":{"version":"",)" + digests + "}}", std::nullopt,
       notValid + "line 1, column 23: \"version\" in \"release\" must be digits and dots\n"},
      {"digest null",
       R"({"release":{"version":"1.4.6","sha256-aarch64":null,"sha256-x86_64":")" + kIntelDigest + "\"}}", std::nullopt,
       notValid + "line 1, column 48: \"sha256-aarch64\" in \"release\" must be a string, not null\n"},
      {"digest too short",
       R"({"release":{"version":"1.4.6","sha256-aarch64":"abc","sha256-x86_64":")" + kIntelDigest + "\"}}",
       std::nullopt, notValid + "line 1, column 48: \"sha256-aarch64\" in \"release\" must be 64 hexadecimal digits\n"},
      {"digest not hexadecimal",
       R"({"release":{"version":"1.4.6","sha256-aarch64":")" + kArmDigest + R"(","sha256-x86_64":")" +
           std::string(64, 'g') + "\"}}",
       std::nullopt, notValid + "line 1, column 131: \"sha256-x86_64\" in \"release\" must be 64 hexadecimal digits\n"},
      {"placed on its line, in characters",
       "{\n  \"host\": \"h\xC3\xB6st\",\n  \"release\": {\n    \"v\xC3\xA9rsion\": 1,\n    \"\xC3\xA9\": 0, "
       "\"version\": \"1.4.6b\",\n" +
           std::string("    ") + digests + "\n  }\n}\n",
       std::nullopt, notValid + "line 5, column 24: \"version\" in \"release\" must be digits and dots\n"},
      {"a file that is not valid after its release", "{" + validMember + ",}", std::nullopt,
       fileError + "line 1, column 199: syntax error while parsing object key - unexpected '}'; expected string "
                   "literal\n"},
      {"a file that is not valid after a release that is not valid", R"({"release":"x","host":1})", std::nullopt,
       fileError + "line 1, column 23: the value of \"host\" must be a string or null, not a number\n"},
  };
  for (const Case& c : cases) {
    const Settings settings = ReadSettings(c.text, kFile);
    EXPECT_EQ(settings.release, c.release) << c.name;
    EXPECT_EQ(ProblemsOf(settings), c.problems) << c.name;
  }
}

TEST(ReleaseSetting, LeavesTheFourMembersAsTheyAre) {
  for (const char* release : {R"({"version":"x"})", R"({"version":"1", "sha256-aarch64":"", "sha256-x86_64":""})",
                              "[1, {\"host\": \"inner\"}]"}) {
    const Settings settings =
        ReadSettings(R"({"host":"h","release":)" + std::string(release) + R"(,"key":"k"})", kFile);
    EXPECT_EQ(settings.server, (RustDeskConfig{.Host = "h", .Key = "k"})) << release;
    EXPECT_EQ(settings.problems.size(), 1u) << release;
  }
}
}  // namespace
}  // namespace Vantrell

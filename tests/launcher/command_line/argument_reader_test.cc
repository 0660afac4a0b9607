#include "launcher/command_line/argument_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "launcher/command_line/command_line.h"
#include "support/child_process.h"

namespace Vantrell {
namespace {

struct RunValues {
  bool verbose;
  bool forceInstall;
  bool installService = false;
  bool operator==(const RunValues&) const = default;
};

// A root command whose handler records what the run would receive.
class ArgumentReaderTest : public testing::Test {
 protected:
  ArgumentReaderTest() {
    auto [verboseOption, forceInstallOption, installServiceOption] = CommandLineOptions::DefineGlobalOptions();
    root_ = BuildRootCommand("vantrell", "Vantrell", {verboseOption, forceInstallOption, installServiceOption},
                             [this](bool verbose, bool forceInstall, bool installService) {
                               received_ = RunValues{verbose, forceInstall, installService};
                               return 7;
                             });
  }

  std::optional<RunValues> Invoke(const std::vector<std::string>& arguments) {
    // Clearing first means that words which never reach the handler yield an empty optional, not
    // the values of the case before.
    received_.reset();
    const int status = InvokeCommandLine(root_, arguments);
    // This is EXPECT and not ASSERT because GoogleTest's ASSERT macros need a function that
    // returns void.
    EXPECT_EQ(status, 7);
    return received_;
  }

  RootCommand root_;
  std::optional<RunValues> received_;
  Testing::TemporaryDirectory directory_;
};

TEST_F(ArgumentReaderTest, RunReceivesTheOptionValues) {
  struct Case {
    std::vector<std::string> arguments;
    RunValues values;
  };
  const Case cases[] = {
      {{}, {false, true}},
      {{"-v"}, {true, true}},
      {{"--verbose"}, {true, true}},
      {{"-v", "-v"}, {true, true}},
      {{"-v", "false", "-v"}, {false, true}},
      {{"--verbose", "FALSE"}, {false, true}},
      {{"-vtrue"}, {true, true}},
      {{"-vfalse"}, {false, true}},
      {{"-v:false"}, {false, true}},
      {{"-v=false"}, {false, true}},
      {{"--verbose="}, {true, true}},
      {{"--force-install", "false"}, {false, false}},
      {{"--force-install=FALSE"}, {false, false}},
      {{"--force-install:false"}, {false, false}},
      {{"--force-install"}, {false, true}},
      {{"--force-install", "true"}, {false, true}},
      {{"--force-install", " True "}, {false, true}},
      {{"--force-install", "\tfalse\n"}, {false, false}},
      {{"-v", "--force-install", "false"}, {true, false}},
      {{"vantrell", "-v"}, {true, true}},
      {{"/usr/local/bin/vantrell", "--force-install", "false"}, {false, false}},
      {{"[unknown]", "[x:y]", "-v"}, {true, true}},
      {{"--"}, {false, true}},
      {{"--install-service"}, {false, true, true}},
      {{"--install-service", "true"}, {false, true, true}},
      {{"--install-service=false"}, {false, true, false}},
      {{"--install-service:TRUE", "--force-install", "false"}, {false, false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Invoke(c.arguments), c.values) << Testing::DescribeArguments(c.arguments);
  }
}

TEST_F(ArgumentReaderTest, ResponseFileWordsTakeThePlaceOfTheAtWord) {
  directory_.WriteFile("force.rsp", "--force-install false\n# comment\n");
  directory_.WriteFile("value.rsp", "  false  \n");
  directory_.WriteFile("outer.rsp", "@" + directory_.Path() + "/force.rsp\n-v\n");
  // The quotes keep " false " together as one word with its blanks; the conversion to a Boolean
  // then trims it.
  directory_.WriteFile("quoted.rsp", "--force-install \" false \"\n");
  const std::string at = "@" + directory_.Path() + "/";
  EXPECT_EQ(Invoke({at + "force.rsp"}), (RunValues{false, false}));
  EXPECT_EQ(Invoke({"--force-install", at + "value.rsp"}), (RunValues{false, false}));
  EXPECT_EQ(Invoke({at + "outer.rsp"}), (RunValues{true, false}));
  EXPECT_EQ(Invoke({at + "quoted.rsp"}), (RunValues{false, false}));
  // The words of a file join the line where the at-word stood, so the "false" from value.rsp
  // becomes the value of the -v typed before it.
  EXPECT_EQ(Invoke({at + "force.rsp", "-v", at + "value.rsp"}), (RunValues{false, false}));
}

TEST_F(ArgumentReaderTest, ErrorsComeInTheirOrderAndBelongToTheirItems) {
  const ParseResult result = ReadArguments(
      root_, {"extra", "@" + directory_.Path() + "/missing", "--version", "-v", "true", "-v", "false", "-h"});
  ASSERT_EQ(result.errors.size(), 4u);
  EXPECT_EQ(result.errors[0].message, "Response file not found '" + directory_.Path() + "/missing'.");
  EXPECT_EQ(result.errors[0].option, std::nullopt);
  EXPECT_EQ(result.errors[1].message, "--version option cannot be combined with other arguments.");
  EXPECT_EQ(result.errors[1].option, std::optional<size_t>(3));
  EXPECT_EQ(result.errors[2].message, "Option '-v' expects a single argument but 2 were provided.");
  EXPECT_EQ(result.errors[2].option, std::optional<size_t>(0));
  EXPECT_EQ(result.errors[3].message, "Unrecognized command or argument 'extra'.");
  EXPECT_EQ(result.unmatched, std::vector<std::string>{"extra"});
  EXPECT_EQ(result.words,
            (std::vector<std::string>{"vantrell", "extra", "--version", "-v", "true", "-v", "false", "-h"}));
}

TEST_F(ArgumentReaderTest, DirectivesCollectTheirValuesInOrder) {
  // Values are grouped by directive name in order of first appearance, and the name ends at the
  // first colon, so "[a:b:c]" gives "a" with "b:c". The -v ends the directives, which leaves the
  // last bracketed word unmatched.
  const ParseResult result = ReadArguments(root_, {"[env:A=1]", "[parse]", "[env:B=2]", "[a:b:c]", "-v", "[env:C=3]"});
  ASSERT_EQ(result.directives.size(), 3u);
  EXPECT_EQ(result.directives[0].first, "env");
  EXPECT_EQ(result.directives[0].second, (std::vector<std::string>{"A=1", "B=2"}));
  EXPECT_EQ(result.directives[1].first, "parse");
  EXPECT_TRUE(result.directives[1].second.empty());
  EXPECT_EQ(result.directives[2].first, "a");
  EXPECT_EQ(result.directives[2].second, std::vector<std::string>{"b:c"});
  EXPECT_EQ(result.unmatched, std::vector<std::string>{"[env:C=3]"});
}

TEST_F(ArgumentReaderTest, EnvironmentDirectiveChangesTheProcessEnvironmentBeforeTheRun) {
  std::optional<std::string> seen;
  auto [verbose, forceInstall, installService] = CommandLineOptions::DefineGlobalOptions();
  const RootCommand root =
      BuildRootCommand("vantrell", "Vantrell", {verbose, forceInstall, installService}, [&](bool, bool, bool) {
        const char* value = std::getenv("VANTRELL_TEST_USER");
        seen = value ? std::optional<std::string>(value) : std::nullopt;
        return 0;
      });
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"[env:VANTRELL_TEST_USER=alice]"}, "alice"},
      {{"[env: VANTRELL_TEST_USER = bob  ]"}, "bob"},
      {{"[env:VANTRELL_TEST_USER=a=b]"}, "a=b"},
      {{"[env:VANTRELL_TEST_USER=one]", "[env:VANTRELL_TEST_USER=two]"}, "two"},
      {{"[env:VANTRELL_TEST_USER]"}, "two"},
      {{"[env:=alice]"}, "two"},
      {{"[env:VANTRELL_TEST_USER=]"}, std::nullopt},
      {{"[env:VANTRELL_TEST_USER=carol]", "-v", "[env:VANTRELL_TEST_USER=dave]"}, "carol"},
  };
  for (const Case& c : cases) {
    seen = "not called";
    // The last case has an unmatched word, so the run is not called; read the variable directly.
    const int status = InvokeCommandLine(root, c.arguments);
    const char* value = std::getenv("VANTRELL_TEST_USER");
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.expected)
        << Testing::DescribeArguments(c.arguments);
    if (status == 0) {
      EXPECT_EQ(seen, c.expected) << Testing::DescribeArguments(c.arguments);
    }
  }
}

TEST(CursorPosition, IsADecimalWholeNumber) {
  EXPECT_EQ(ReadCursorPosition("0"), 0u);
  EXPECT_EQ(ReadCursorPosition("16"), 16u);
  // Too many digits for size_t give its largest value instead of an error.
  EXPECT_EQ(ReadCursorPosition("99999999999999999999999999"), std::numeric_limits<size_t>::max());
  for (const std::string bad : {"", "-1", "+1", " 1", "1x", "0x10"}) {
    EXPECT_THROW(ReadCursorPosition(bad), std::exception) << bad;
  }
}

}  // namespace
}  // namespace Vantrell

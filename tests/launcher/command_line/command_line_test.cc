// Black-box tests of the command line: the built vantrell runs as a child process, on pipes or on a
// pseudo-terminal, and its whole output and exit status are compared.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "system/operating_system.h"

namespace Vantrell {
namespace {

using Testing::ChildOptions;
using Testing::ChildResult;
using Testing::RunChild;
using Testing::TemporaryDirectory;

const std::string kHelp =
    "Description:\n"
    "  Vantrell\n"
    "\n"
    "Usage:\n"
    "  vantrell [options]\n"
    "\n"
    "Options:\n"
    "  -v, --verbose      Verbose output [default: False]\n"
    "  --force-install    Force install even if RustDesk already is installed [default: true]\n"
    "  --install-service  Install and start RustDesk's background service (root only) [default: false]\n"
    "  --version          Show version information\n"
    "  -?, -h, --help     Show help and usage information\n"
    "\n"
    "\n";

const std::string kHelpAt80Columns =
    "Description:\n"
    "  Vantrell\n"
    "\n"
    "Usage:\n"
    "  vantrell [options]\n"
    "\n"
    "Options:\n"
    "  -v, --verbose      Verbose output [default: False]\n"
    "  --force-install    Force install even if RustDesk already is installed \n"
    "                     [default: true]\n"
    "  --install-service  Install and start RustDesk's background service (root \n"
    "                     only) [default: false]\n"
    "  --version          Show version information\n"
    "  -?, -h, --help     Show help and usage information\n"
    "\n"
    "\n";

const std::string kHelpAt60Columns =
    "Description:\n"
    "  Vantrell\n"
    "\n"
    "Usage:\n"
    "  vantrell [options]\n"
    "\n"
    "Options:\n"
    "  -v, --verbose      Verbose output [default: False]\n"
    "  --force-install    Force install even if RustDesk already \n"
    "                     is installed [default: true]\n"
    "  --install-service  Install and start RustDesk's \n"
    "                     background service (root only) \n"
    "                     [default: false]\n"
    "  --version          Show version information\n"
    "  -?, -h, --help     Show help and usage information\n"
    "\n"
    "\n";

// These are the ANSI sequences for reset followed by red text, and for reset alone. They go to
// standard output while the error text goes to standard error, so in the captured output the two
// stand side by side with nothing between them.
const std::string kColoursOn = "\x1b[0m\x1b[31m";
const std::string kColoursOff = "\x1b[0m";

// The colour and language settings of the machine running the tests must not leak into the child.
ChildOptions Plain(ChildOptions options = {}) {
  // An entry without a value stands for a variable that is to be absent in the child, which is not
  // the same as one set to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {{"NO_COLOR", std::nullopt},
                                                                                 {"CLICOLOR_FORCE", std::nullopt},
                                                                                 {"LC_ALL", std::nullopt},
                                                                                 {"LC_MESSAGES", std::nullopt},
                                                                                 {"LANG", std::nullopt}};
  // The caller's entries go after these defaults, and the colour tests rely on the later entry for
  // a name winning. With the order turned round, a test could no longer set CLICOLOR_FORCE or
  // NO_COLOR.
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  options.environment = std::move(environment);
  return options;
}

ChildResult RunVantrell(const std::vector<std::string>& arguments, ChildOptions options = {}) {
  return RunChild(VANTRELL_BINARY_PATH, arguments, Plain(std::move(options)));
}

// Gives the child a terminal of this width; options without a column count leave it on pipes. The
// two output streams are still captured apart, as the colour tests need.
ChildOptions OnTerminal(int columns) {
  ChildOptions options;
  options.terminalColumns = columns;
  return options;
}

// Runs vantrell and compares its whole output and its exit status.
void ExpectRun(const std::vector<std::string>& arguments, const std::string& output, const std::string& error,
               int status, ChildOptions options = {}) {
  // Many callers loop over tables, so the trace adds the arguments of the current case to a
  // failure message.
  SCOPED_TRACE(Testing::DescribeArguments(arguments));
  const ChildResult result = RunVantrell(arguments, std::move(options));
  EXPECT_EQ(result.standardOutput, output);
  EXPECT_EQ(result.standardError, error);
  EXPECT_EQ(result.exitStatus, status);
}

// A run that logs one entry and ends: the entry as a whole, its time stamp cut off, and the status.
void ExpectOneEntry(const std::vector<std::string>& arguments, const std::string& entry, int status,
                    ChildOptions options = {}) {
  SCOPED_TRACE(Testing::DescribeArguments(arguments));
  const ChildResult result = RunVantrell(arguments, std::move(options));
  const std::size_t timestamp = std::string("[yyyy-MM-dd HH:mm:ss] ").size();
  ASSERT_GT(result.standardOutput.size(), timestamp) << result.standardOutput;
  EXPECT_EQ(result.standardOutput.substr(timestamp), entry);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, status);
}

const std::string kNotMacEntry =
    "info: Vantrell.App[0]\n"
    "      Only Mac OS is supported!\n";

// Arguments without errors reach the bound run handler (the values it receives are checked in
// argument_reader_test.cc). Off a Mac the run refuses at once: one entry, status 255. On a Mac it
// would install RustDesk for real, so there the test does not run.
TEST(CommandLine, ArgumentsWithoutErrorsReachTheRun) {
  if (IsMacOS()) {
    GTEST_SKIP() << "the run would change this Mac";
  }
  ExpectOneEntry({"--force-install", "false"}, kNotMacEntry, 255);
}

// The service is root's to install: any other run refuses it at once, before it looks at the
// system, with one Error entry and status 1.
TEST(CommandLine, InstallingTheServiceNeedsRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the tool as another account";
  }
  ChildOptions nobody;
  nobody.account = std::pair<uid_t, gid_t>{65534, 65534};
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--install-service", "true"}, std::vector<std::string>{"--install-service", "-v"},
        std::vector<std::string>{"--install-service:TRUE"}}) {
    ExpectOneEntry(arguments,
                   "fail: Vantrell.App[0]\n"
                   "      Installing RustDesk's service needs root\n",
                   1, nobody);
  }
  if (!IsMacOS()) {
    ExpectOneEntry({"--install-service", "false"}, kNotMacEntry, 255, nobody);
  }
}

TEST(HelpText, EveryHelpAliasPrintsTheWholeTextAtUnlimitedWidth) {
  // "/h" and "/?" work although the help text does not list them. "-vh" is a bundle of -v and -h,
  // and the help in it wins over a run. On pipes there is no width to wrap to.
  for (const std::string alias : {"--help", "-h", "/h", "-?", "/?", "-vh"}) {
    const ChildResult result = RunVantrell({alias});
    EXPECT_EQ(result.standardOutput, kHelp) << alias;
    EXPECT_EQ(result.standardError, "") << alias;
    EXPECT_EQ(result.exitStatus, 0) << alias;
  }
}

TEST(HelpText, WrapsToTheTerminalWidth) {
  struct Case {
    int columns;
    // The reference avoids copying the long texts and is valid because it is bound to constants at
    // namespace scope, which outlive the loop.
    const std::string& expected;
  };
  // At 200 columns the longest line, 86 columns, fits, so the text equals the one written to a
  // pipe.
  for (const Case& c : {Case{80, kHelpAt80Columns}, Case{60, kHelpAt60Columns}, Case{200, kHelp}}) {
    const ChildResult result = RunVantrell({"--help"}, OnTerminal(c.columns));
    EXPECT_EQ(result.standardOutput, c.expected) << c.columns << " columns";
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(HelpText, NarrowTerminalsWrapBothColumns) {
  const ChildResult result = RunVantrell({"--help"}, OnTerminal(24));
  const std::string indent(14, ' ');
  EXPECT_EQ(result.standardOutput,
            "Description:\n"
            "  Vantrell\n"
            "\n"
            "Usage:\n"
            "  vantrell [options]\n"
            "\n"
            "Options:\n"
            "  -v,         Verbose \n"
            "  --verbose   output \n" +
                indent + "[default: \n" + indent +
                "False]\n"
                "  --force-in  Force \n"
                "  stall       install \n" +
                indent + "even if \n" + indent + "RustDesk \n" + indent + "already \n" + indent + "is \n" + indent +
                "installed \n" + indent + "[default: \n" + indent +
                "true]\n"
                "  --install-  Install \n"
                "  service     and start \n" +
                indent +
                "RustDesk's\n"
                "  \n" +
                indent + "background\n" + indent + " service \n" + indent + "(root \n" + indent + "only) \n" + indent +
                "[default: \n" + indent +
                "false]\n"
                "  --version   Show \n" +
                indent + "version \n" + indent + "informatio\n" + indent +
                "n\n"
                "  -?, -h,     Show help \n"
                "  --help      and usage \n" +
                indent + "informatio\n" + indent +
                "n\n"
                "\n"
                "\n");
  // A terminal too narrow for any layout still gets a help text and status 0.
  for (int columns : {1, 2, 5}) {
    const ChildResult tiny = RunVantrell({"--help"}, OnTerminal(columns));
    EXPECT_EQ(tiny.exitStatus, 0) << columns;
    EXPECT_TRUE(tiny.standardOutput.starts_with("Description:\n")) << columns;
  }
}

TEST(HelpText, UsageLineShowsTheProgramFileNameWithoutBlanksOrExtension) {
  TemporaryDirectory directory;
  struct Case {
    std::string fileName;
    std::string usage;
  };
  // Blanks are removed from inside the name, and the extension is dropped. The "./" in the program
  // name passed below shows that the directory part does not appear either.
  for (const Case& c : {Case{"My Tool", "  MyTool [options]\n"}, Case{"tool.sh", "  tool [options]\n"}}) {
    const std::string copy = directory.Path() + "/" + c.fileName;
    // A real copy under the new name lets the relative program name below point to an existing
    // file in the child's working directory.
    std::filesystem::copy_file(VANTRELL_BINARY_PATH, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    ChildOptions options;
    options.workingDirectory = directory.Path();
    options.programName = "./" + c.fileName;
    const ChildResult result = RunChild(copy, {"--help"}, Plain(options));
    // The line breaks around the usage line are part of the search text, so extra characters
    // before or after it would make the search fail.
    EXPECT_NE(result.standardOutput.find("\nUsage:\n" + c.usage + "\n"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(ProgramName, FirstArgumentNamingTheProgramIsTheRootWord) {
  TemporaryDirectory directory;
  const std::string link = directory.Path() + "/vantrell";
  std::filesystem::create_symlink(VANTRELL_BINARY_PATH, link);
  struct Case {
    std::vector<std::string> arguments;
    std::string diagram;
    int status;
  };
  const Case cases[] = {
      {{"vantrell", "[parse]", "-v"}, "[ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]\n", 0},
      {{"/some/where/vantrell", "[parse]"},
       "[ /some/where/vantrell *[ --verbose ] *[ --force-install ] *[ --install-service ] ]\n",
       0},
      {{"[parse]", "-v", "vantrell"},
       "![ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> vantrell\n",
       1},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.programName = link;
    const ChildResult result = RunChild(link, c.arguments, Plain(options));
    EXPECT_EQ(result.standardOutput, c.diagram) << Testing::DescribeArguments(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << Testing::DescribeArguments(c.arguments);
  }
  ChildOptions renamed;
  renamed.programName = directory.Path() + "/My Tool";
  const ChildResult other = RunChild(link, {"MyTool", "[parse]"}, Plain(renamed));
  EXPECT_EQ(other.standardOutput, "[ MyTool *[ --verbose ] *[ --force-install ] *[ --install-service ] ]\n");
  // Not the first argument, or not the name without blanks: an ordinary word, which ends the directives.
  const ChildResult unmatched = RunChild(link, {"My Tool", "[parse]"}, Plain(renamed));
  EXPECT_EQ(unmatched.standardError,
            "Unrecognized command or argument 'My Tool'.\nUnrecognized command or argument '[parse]'.\n\n");
  EXPECT_EQ(unmatched.exitStatus, 1);
}

TEST(Errors, UnmatchedWordGetsSuggestionsThenRedErrorsThenHelp) {
  // "no" is not a Boolean, so it is not taken as the option's value and is left over as an
  // unmatched word. Suggestions and help go to standard output and the error to standard error,
  // which is why the order between the streams is not compared here.
  const ChildResult result = RunVantrell({"--force-install", "no"});
  EXPECT_EQ(result.standardOutput,
            "'no' was not matched. Did you mean one of the following?\n"
            "-v\n"
            "-h\n" +
                kHelp);
  EXPECT_EQ(result.standardError, "Unrecognized command or argument 'no'.\n\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Errors, AllErrorsAreReportedInTheirOrder) {
  TemporaryDirectory directory;
  ChildOptions options;
  // A new, empty directory makes sure that the relative name "missing" cannot be found.
  options.workingDirectory = directory.Path();
  // The -v error comes before the --version error because -v appears first on this line. Unmatched
  // words come last, even "extra", which was typed first. Neither of them is close enough to a
  // known word to get a suggestion, so standard output holds the help alone.
  const ChildResult result =
      RunVantrell({"extra", "@missing", "-v", "true", "--version", "-v", "false", "maybe"}, options);
  EXPECT_EQ(result.standardOutput, kHelp);
  EXPECT_EQ(result.standardError,
            "Response file not found 'missing'.\n"
            "Option '-v' expects a single argument but 2 were provided.\n"
            "--version option cannot be combined with other arguments.\n"
            "Unrecognized command or argument 'extra'.\n"
            "Unrecognized command or argument 'maybe'.\n"
            "\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Errors, TableOfArgumentErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string suggestions;
    std::string errors;
  };
  // A repeated option is named by the alias used first, and the number counts its values: three
  // values through --verbose, -v and --verbose give "--verbose" and 3. After "--" words are
  // neither options nor values, so "true" there does not reach the -v before it. "[]", "[:x]" and
  // a lone "@" have no name to act on and count as ordinary words. An empty suggestions text means
  // that the help starts at once.
  const Case cases[] = {
      {{"-v", "true", "-v", "false"}, "", "Option '-v' expects a single argument but 2 were provided.\n"},
      {{"--verbose", "true", "-v", "false", "--verbose", "true"},
       "",
       "Option '--verbose' expects a single argument but 3 were provided.\n"},
      {{"--version", "-v"}, "", "--version option cannot be combined with other arguments.\n"},
      {{"--help", "--version"}, "", "--version option cannot be combined with other arguments.\n"},
      {{"-vx"},
       "'x' was not matched. Did you mean one of the following?\n-v\n-h\n",
       "Unrecognized command or argument 'x'.\n"},
      {{"--Verbose"},
       "'--Verbose' was not matched. Did you mean one of the following?\n--verbose\n",
       "Unrecognized command or argument '--Verbose'.\n"},
      {{"--verbos", "--forceinstall"},
       "'--verbos' was not matched. Did you mean one of the following?\n--verbose\n"
       "'--forceinstall' was not matched. Did you mean one of the following?\n--force-install\n",
       "Unrecognized command or argument '--verbos'.\nUnrecognized command or argument '--forceinstall'.\n"},
      {{"--", "-v"},
       "'-v' was not matched. Did you mean one of the following?\n-v\n",
       "Unrecognized command or argument '-v'.\n"},
      {{"-v", "--", "true"}, "", "Unrecognized command or argument 'true'.\n"},
      {{"--force-install=maybe"}, "", "Unrecognized command or argument 'maybe'.\n"},
      {{"-v", "[parse]"}, "", "Unrecognized command or argument '[parse]'.\n"},
      {{"", "[", "[]", "@"},
       "'' was not matched. Did you mean one of the following?\n-v\n-h\n"
       "'[' was not matched. Did you mean one of the following?\n-v\n-h\n"
       "'[]' was not matched. Did you mean one of the following?\n-v\n-h\n"
       "'@' was not matched. Did you mean one of the following?\n-v\n-h\n",
       "Unrecognized command or argument ''.\nUnrecognized command or argument '['.\n"
       "Unrecognized command or argument '[]'.\nUnrecognized command or argument '@'.\n"},
      {{"[:x]"}, "", "Unrecognized command or argument '[:x]'.\n"},
  };
  for (const Case& c : cases) {
    // One empty line closes the error list, however many errors it has.
    ExpectRun(c.arguments, c.suggestions + kHelp, c.errors + "\n", 1);
  }
}

TEST(Errors, ColoursFollowTheColourDecision) {
  const std::string error = "Option '-v' expects a single argument but 2 were provided.\n\n";
  // These words cause an error without any suggestion, so apart from the colour sequences standard
  // output holds just the help.
  const std::vector<std::string> arguments = {"-v", "true", "-v", "false"};

  ChildOptions forced;
  // The value is compared without regard to case: "TRUE" forces colours on a pipe, while "yes"
  // below does not.
  forced.environment = {{"CLICOLOR_FORCE", "TRUE"}};
  ChildResult result = RunVantrell(arguments, forced);
  EXPECT_EQ(result.standardOutput, kColoursOn + kColoursOff + kHelp);
  EXPECT_EQ(result.standardError, error);
  EXPECT_EQ(result.exitStatus, 1);

  forced.environment = {{"CLICOLOR_FORCE", "yes"}};
  result = RunVantrell(arguments, forced);
  EXPECT_EQ(result.standardOutput, kHelp);

  // A terminal turns colours on without any variable. Its 100 columns are more than the 86 of the
  // longest help line, so the unwrapped text can be compared.
  result = RunVantrell(arguments, OnTerminal(100));
  EXPECT_EQ(result.standardOutput, kColoursOn + kColoursOff + kHelp);
  EXPECT_EQ(result.standardError, error);

  ChildOptions noColour = OnTerminal(100);
  // NO_COLOR counts as soon as it is set, even to an empty string, and wins over the terminal.
  noColour.environment = {{"NO_COLOR", ""}};
  result = RunVantrell(arguments, noColour);
  EXPECT_EQ(result.standardOutput, kHelp);
  EXPECT_EQ(result.standardError, error);
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Errors, SuggestionsComeBeforeTheColouredReport) {
  ChildOptions forced;
  forced.environment = {{"CLICOLOR_FORCE", "1"}};
  // The suggestions are written before the colour is switched on, so they keep the normal text
  // colour.
  const ChildResult result = RunVantrell({"foo"}, forced);
  EXPECT_EQ(result.standardOutput,
            "'foo' was not matched. Did you mean one of the following?\n-v\n-h\n" + kColoursOn + kColoursOff + kHelp);
  EXPECT_EQ(result.standardError, "Unrecognized command or argument 'foo'.\n\n");
}

TEST(FailureGuard, EscapedFailureIsReportedInRedWithStatusOne) {
  ChildOptions forced;
  forced.environment = {{"CLICOLOR_FORCE", "1"}};
  // "x" makes the reading of the cursor position throw, and nothing on the way handles it until
  // the guard around the program turns it into one line and status 1. No help follows, unlike
  // after a parse error.
  ChildResult result = RunVantrell({"[suggest:x]", "vantrell -v"}, forced);
  EXPECT_EQ(result.standardOutput, kColoursOn + kColoursOff);
  EXPECT_EQ(result.standardError,
            "Unhandled exception: Vantrell.FormatException: The cursor position 'x' is not a whole number.\n");
  EXPECT_EQ(result.exitStatus, 1);

  // An empty position and a negative one take the same path. Colours are not forced here and the
  // output is a pipe, so standard output stays empty.
  for (const std::string directive : {"[suggest:]", "[suggest:-1]"}) {
    result = RunVantrell({directive, "vantrell"});
    EXPECT_EQ(result.standardOutput, "") << directive;
    EXPECT_TRUE(result.standardError.starts_with("Unhandled exception: Vantrell.FormatException: ")) << directive;
    EXPECT_EQ(result.exitStatus, 1) << directive;
  }
}

TEST(FailureGuard, BrokenStandardOutputIsAWriteErrorNotADeath) {
  ChildOptions broken;
  broken.brokenStandardOutput = true;
  // By default a write to a pipe without a reader kills the process with SIGPIPE. Signal 0
  // together with status 1 shows that the program lived on, saw the failed write and reported it
  // itself.
  const ChildResult result = RunVantrell({"--version"}, broken);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardError,
            "Unhandled exception: Vantrell.IOException: Cannot write to standard output: Broken pipe\n");
}

TEST(Version, PrintsTheVersionUnlessCombinedWithOtherOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // Repeating --version is no conflict, and unmatched words beside it are not errors: the status
  // stays 0 and standard error stays empty. "foo" still gets its suggestions, ahead of the
  // version. Another option beside --version is an error, as the table of argument errors shows.
  const Case cases[] = {
      {{"--version"}, "1.0.0\n"},
      {{"--version", "--version"}, "1.0.0\n"},
      {{"--version", "extra"}, "1.0.0\n"},
      {{"--version", "foo"}, "'foo' was not matched. Did you mean one of the following?\n-v\n-h\n1.0.0\n"},
      {{"--version=true"}, "1.0.0\n"},
  };
  for (const Case& c : cases) {
    ExpectRun(c.arguments, c.output, "", 0);
  }
}

TEST(Help, IsShownNextToUnmatchedWordsAfterTheirSuggestions) {
  // Help turns the unmatched words into no error at all: the status is 0. "foo" has suggestions
  // and "extra" has none, so one block comes before the help.
  const ChildResult result = RunVantrell({"-h", "foo", "extra"});
  EXPECT_EQ(result.standardOutput, "'foo' was not matched. Did you mean one of the following?\n-v\n-h\n" + kHelp);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ParseDirective, DrawsTheParse) {
  TemporaryDirectory directory;
  directory.WriteFile("options.rsp", "-v\n--force-install false\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string diagram;
    int status;
  };
  const Case cases[] = {
      {{"[parse]"}, "[ vantrell *[ --verbose ] *[ --force-install ] *[ --install-service ] ]", 0},
      {{"[parse]", "foo"},
       "![ vantrell *[ --verbose ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> foo",
       1},
      {{"[parse]", "-v"}, "[ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]", 0},
      {{"[parse]", "-v", "true", "-v", "false"}, "[ vantrell ![ -v ] *[ --force-install ] *[ --install-service ] ]", 1},
      {{"[parse]", "--force-install=false", "--verbose"},
       "[ vantrell [ --force-install ] [ --verbose ] *[ --install-service ] ]",
       0},
      {{"[parse]", "--version", "-v"},
       "[ vantrell ![ --version ] [ -v ] *[ --force-install ] *[ --install-service ] ]",
       1},
      {{"[parse]", "-?", "-vh"}, "[ vantrell [ -? ] [ -v ] *[ --force-install ] *[ --install-service ] ]", 0},
      {{"[parse]", "-vx", "--", "-v", "@x"},
       "![ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> x -v @x",
       1},
      {{"[parse]", "@missing"}, "![ vantrell *[ --verbose ] *[ --force-install ] *[ --install-service ] ]", 1},
      {{"[parse]", "@options.rsp"}, "[ vantrell [ -v ] [ --force-install ] *[ --install-service ] ]", 0},
      {{"[x]", "[parse]", "[]"},
       "![ vantrell *[ --verbose ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> []",
       1},
      {{"[parse]", "[env:A=B]", "-v", "[parse]"},
       "![ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> [parse]",
       1},
      {{"[parse]", "[suggest]"}, "[ vantrell *[ --verbose ] *[ --force-install ] *[ --install-service ] ]", 0},
      {{"[parse]", "-v", "x", "--help", "y"},
       "![ vantrell [ -v ] [ --help ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> x y",
       1},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.workingDirectory = directory.Path();
    ExpectRun(c.arguments, c.diagram + "\n", "", c.status, options);
  }
}

TEST(SuggestDirective, WritesTheCompletionCandidates) {
  struct Case {
    std::vector<std::string> arguments;
    std::string candidates;
  };
  const Case cases[] = {
      {{"[suggest:16]", "vantrell --verbo"}, "--verbose\n"},
      {{"[suggest:14]", "vantrell --ver"}, "--verbose\n--version\n"},
      {{"[suggest:10]", "vantrell h"}, "-h\n/h\n--help\n"},
      {{"[suggest:12]", "vantrell -v "}, "False\nTrue\n"},
      {{"[suggest:14]", "vantrell -v tr"}, "True\n"},
      {{"[suggest:16]", "vantrell -v true"}, "True\n"},
      {{"[suggest:99]", "vantrell -v true"}, "--force-install\n--help\n--install-service\n--version\n-?\n-h\n/?\n/h\n"},
      {{"[suggest:99]", "vantrell --version"},
       "--force-install\n--help\n--install-service\n--verbose\n-?\n-h\n-v\n/?\n/h\n"},
      {{"[suggest:11]", "vantrell -V"}, "-v\n--verbose\n--version\n"},
      {{"[suggest:15]", "vantrell --help"}, "\n"},
      {{"[suggest]"}, "\n"},
      // The last option still open is completed, whatever the word at the cursor.
      {{"[suggest:2]", "-v --force-install"}, "\n"},
      // The text to complete is the last argument.
      {{"[suggest:14]", "--force-install", "false", "vantrell -v fa"}, "False\n"},
  };
  for (const Case& c : cases) {
    ExpectRun(c.arguments, c.candidates, "", 0);
  }
}

TEST(ResponseFiles, ReadingProblemsAreErrorsNamingTheOutermostFile) {
  TemporaryDirectory directory;
  directory.WriteFile("self.rsp", "-v\n@self.rsp\n");
  directory.WriteFile("outer.rsp", "-v\n@inner.rsp\n");
  directory.WriteFile("inner.rsp", "@gone.rsp\n");
  directory.WriteFile("huge.rsp", std::string(size_t{1} << 20, '#') + "\n-v\n");
  std::filesystem::create_directory(directory.Path() + "/folder");
  struct Case {
    std::string word;
    std::string error;
  };
  const Case cases[] = {
      {"@missing", "Response file not found 'missing'."},
      {"@outer.rsp", "Response file not found 'outer.rsp'."},
      {"@folder", "Error reading response file 'folder': Is a directory"},
      {"@self.rsp", "Error reading response file 'self.rsp': response files nest more than 32 levels deep"},
      {"@huge.rsp", "Error reading response file 'huge.rsp': response files hold more than 1048576 bytes"},
      {"@/dev/zero", "Error reading response file '/dev/zero': response files hold more than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.workingDirectory = directory.Path();
    // The failing file contributes no words: "[parse]" shows -v as implied.
    const ChildResult diagram = RunVantrell({"[parse]", c.word, "--force-install"}, options);
    EXPECT_EQ(diagram.standardOutput, "![ vantrell [ --force-install ] *[ --verbose ] *[ --install-service ] ]\n")
        << c.word;
    EXPECT_EQ(diagram.exitStatus, 1) << c.word;

    const ChildResult result = RunVantrell({c.word, "-v"}, options);
    EXPECT_EQ(result.standardOutput, kHelp) << c.word;
    EXPECT_EQ(result.standardError, c.error + "\n\n") << c.word;
    EXPECT_EQ(result.exitStatus, 1) << c.word;
  }
}

TEST(ResponseFiles, NestingUpTo32LevelsIsRead) {
  TemporaryDirectory directory;
  for (int level = 1; level < 32; ++level) {
    directory.WriteFile("level" + std::to_string(level), "@level" + std::to_string(level + 1) + "\n");
  }
  directory.WriteFile("level32", "-v\n");
  ChildOptions options;
  options.workingDirectory = directory.Path();
  ChildResult result = RunVantrell({"[parse]", "@level1"}, options);
  EXPECT_EQ(result.standardOutput, "[ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]\n");

  directory.WriteFile("level32", "@level33\n");
  directory.WriteFile("level33", "-v\n");
  result = RunVantrell({"@level1"}, options);
  EXPECT_EQ(result.standardError,
            "Error reading response file 'level1': response files nest more than 32 levels deep\n\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(ResponseFiles, LinesAreTrimmedSplitAndUnquoted) {
  TemporaryDirectory directory;
  directory.WriteFile("words.rsp",
                      "\xEF\xBB\xBF  # a comment\r\n"
                      "\n"
                      "   \t\n"
                      "  -v \"\" \"two words\" a\"b c\"d  \r\n"
                      "#-h\n"
                      "@\n"
                      "@more.rsp");
  directory.WriteFile("more.rsp", "last");
  ChildOptions options;
  options.workingDirectory = directory.Path();
  const ChildResult result = RunVantrell({"[parse]", "@words.rsp", "tail"}, options);
  EXPECT_EQ(
      result.standardOutput,
      "![ vantrell [ -v ] *[ --force-install ] *[ --install-service ] ]   ?\?\?--> two words ab cd @ last tail\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(ResponseFiles, BinaryAndGarbageGiveErrorsNotCrashes) {
  TemporaryDirectory directory;
  std::string binary;
  for (int i = 0; i < 4096; ++i) {
    // 131 is odd, so each run of 256 steps yields every byte value once, zero bytes and line
    // breaks included. The content is the same on each run, so a failure can be repeated.
    binary += static_cast<char>((i * 131 + 7) % 256);
  }
  directory.WriteFile("binary.rsp", binary);
  std::string garbage;
  for (int i = 0; i < 20000; ++i) {
    // The text has the 12 characters that mean something to the reader. 7 and 12 share no factor,
    // so the index visits each of them before it repeats: 0, 7, 2, 9, 4 and so on.
    garbage += "-\"[@:=]/?vh "[static_cast<size_t>(i * 7) % 12];
  }
  directory.WriteFile("garbage.rsp", garbage);
  for (const std::string word : {"@binary.rsp", "@garbage.rsp"}) {
    ChildOptions options;
    options.workingDirectory = directory.Path();
    const ChildResult result = RunVantrell({word}, options);
    EXPECT_EQ(result.signal, 0) << word;
    EXPECT_EQ(result.exitStatus, 1) << word;
    // Suggestions may come first, and how many there are is left open, so the test looks at the
    // end of both streams.
    EXPECT_TRUE(result.standardOutput.ends_with(kHelp)) << word;
    EXPECT_TRUE(result.standardError.ends_with(".\n\n")) << word;
  }
  // The same garbage now arrives directly as an argument, next to a very long word. Its 100000
  // characters stay below the 131072 bytes that Linux commonly allows for one argument, so the
  // child can be started.
  const ChildResult longWord = RunVantrell({std::string(100000, 'x'), garbage});
  EXPECT_EQ(longWord.signal, 0);
  EXPECT_EQ(longWord.exitStatus, 1);
}

}  // namespace
}  // namespace Vantrell

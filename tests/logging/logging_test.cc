/*
 * Checks, mostly byte for byte, what the logging facility writes, and how message templates turn
 * into text. Most entry tests go through Logged, which opens a fresh temporary file, runs the
 * caller's log calls against a facility with a fixed clock, destroys the facility and then reads
 * the file. That order matters because entries reach the file through a separate writer thread.
 * Template tests call AppendMessage through RenderMessage without a facility, except those on bad
 * input, which need a logger to show what the caller and the file get to see.
 */
#include "logging/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "logging/log_template.h"

namespace Vantrell {
namespace {

// Takes local calendar fields because entries print local time: the same literal header then
// matches in different time zones.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so 2025-03-14 is stored as tm_year 125,
  // tm_mon 2 and tm_mday 14.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving applies on that date; a fixed 0
  // or 1 could shift the result by an hour.
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

// A file in a directory of its own that the facility writes to; read back once the facility is gone.
class OutputFile {
 public:
  OutputFile() {
    // mkdtemp overwrites the six X characters in place and creates the directory, so the pattern
    // has to be a writable string, and its changed value is the path to keep.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-logging-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    directory_ = pattern;
    descriptor_ = open((directory_ / "entries").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
      throw std::runtime_error("open failed");
    }
  }
  // Closes the descriptor that the facility writes through, so a facility must be destroyed first.
  // Declaring the OutputFile before the facility is enough, since locals are destroyed in reverse
  // order.
  ~OutputFile() {
    close(descriptor_);
    std::filesystem::remove_all(directory_);
  }
  // A copy would close the same descriptor and remove the same directory a second time.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int Descriptor() const { return descriptor_; }
  // Opens the file again by its path, so reading starts at the first byte wherever the write
  // position of descriptor_ stands. Called while a facility is still alive, it returns what has
  // reached the file so far, which the writer thread test uses for polling.
  std::string Text() const {
    std::ifstream in(directory_ / "entries", std::ios::binary);
    std::ostringstream text;
    // Inserting an empty buffer sets the stream's failbit, but str() still returns the empty
    // string, so an empty file needs no special case.
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path directory_;
  int descriptor_ = -1;
};

// The clock stands still, so each header starts with "[2025-03-14 09:26:53]" and whole files can
// be compared with literals.
LoggingOptions FixedOptions(int descriptor, LogLevel minimumLevel, bool colours) {
  LoggingOptions options;
  options.minimumLevel = minimumLevel;
  options.outputDescriptor = descriptor;
  options.colours = colours;
  options.clock = [] { return LocalTime(2025, 3, 14, 9, 26, 53); };
  return options;
}

// What a facility writes for the calls of `log`, made with a logger of `category`.
std::string Logged(const std::function<void(const Logger&)>& log, LogLevel minimumLevel = LogLevel::Trace,
                   bool colours = false, std::string_view category = "Vantrell.App") {
  // Lives outside the inner block so that it outlasts the facility, and its text can be read
  // between the facility's end and its own.
  OutputFile output;
  {
    // The end of this block destroys the facility, which has to get queued entries into the file
    // first. Reading inside the block could miss entries that the writer thread has not reached
    // yet.
    LoggingFacility facility(FixedOptions(output.Descriptor(), minimumLevel, colours));
    log(facility.GetLogger(category));
  }
  return output.Text();
}

// Colours wrap the four-letter level name alone, not the time, category or message. The sequence
// is background, bold for Warning and Critical, foreground, the name, and then the resets 39, 22
// and 49, which are written even where bold was not set.
TEST(LogEntry, EachLevelWithAndWithoutColours) {
  struct Case {
    LogLevel level;
    bool colours;
    std::string expected;
  };
  const Case cases[] = {
      {LogLevel::Trace, false, "[2025-03-14 09:26:53] trce: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Debug, false, "[2025-03-14 09:26:53] dbug: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Information, false, "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Warning, false, "[2025-03-14 09:26:53] warn: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Error, false, "[2025-03-14 09:26:53] fail: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Critical, false, "[2025-03-14 09:26:53] crit: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Trace, true,
       "[2025-03-14 09:26:53] \x1b[40m\x1b[37mtrce\x1b[39m\x1b[22m\x1b[49m: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Debug, true,
       "[2025-03-14 09:26:53] \x1b[40m\x1b[37mdbug\x1b[39m\x1b[22m\x1b[49m: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Information, true,
       "[2025-03-14 09:26:53] \x1b[40m\x1b[32minfo\x1b[39m\x1b[22m\x1b[49m: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Warning, true,
       "[2025-03-14 09:26:53] \x1b[40m\x1b[1m\x1b[33mwarn\x1b[39m\x1b[22m\x1b[49m: Vantrell.App[0]\n"
       "      Checking 3 files\n"},
      {LogLevel::Error, true,
       "[2025-03-14 09:26:53] \x1b[41m\x1b[30mfail\x1b[39m\x1b[22m\x1b[49m: Vantrell.App[0]\n      Checking 3 files\n"},
      {LogLevel::Critical, true,
       "[2025-03-14 09:26:53] \x1b[41m\x1b[1m\x1b[37mcrit\x1b[39m\x1b[22m\x1b[49m: Vantrell.App[0]\n"
       "      Checking 3 files\n"},
  };
  for (const Case& c : cases) {
    const LogValue args[] = {3};
    // Trace as the minimum lets each of the six levels through, so the level of a case affects
    // only its header.
    EXPECT_EQ(Logged([&](const Logger& logger) { logger.Log(c.level, "Checking {Count} files", args); },
                     LogLevel::Trace, c.colours),
              c.expected)
        << "level " << static_cast<int>(c.level) << " colours " << c.colours;
  }
}

TEST(LogEntry, TheTwoEntriesOfAVerboseRunWrittenToAFile) {
  OutputFile output;
  {
    LoggingOptions options = FixedOptions(output.Descriptor(), LogLevel::Debug, false);
    int calls = 0;
    // Gives 09:26:53 on the first call and 09:27:40 afterwards, so the two headers differ only if
    // each entry asks for its own time. The counter is captured by reference and declared before
    // the facility, so it is still alive whenever the facility can call the clock.
    options.clock = [&calls] {
      return ++calls == 1 ? LocalTime(2025, 3, 14, 9, 26, 53) : LocalTime(2025, 3, 14, 9, 27, 40);
    };
    LoggingFacility facility(std::move(options));
    facility.GetLogger("Vantrell.RustDeskInstallationManager")
        .LogInformation("RustDesk not installed, downloading and installing version {Version}", {"1.2.7"});
    // The whole list fills the one hole {Args} and is joined with ", ". The entry therefore reads
    // "rm -rf, /Applications/RustDesk.app", which is not the command line as a shell would take
    // it.
    const std::vector<std::string> args = {"-rf", "/Applications/RustDesk.app"};
    facility.GetLogger("Vantrell.ProcessAsyncHelper")
        .LogDebug("Process '{FileName} {Args}' exited with code {ExitCode}.\nSTDOUT='{Stdout}'\nSTDERR='{Stderr}'",
                  {"rm", args, 0, "", ""});
  }
  EXPECT_EQ(output.Text(),
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      RustDesk not installed, downloading and installing version 1.2.7\n"
            "[2025-03-14 09:27:40] dbug: Vantrell.ProcessAsyncHelper[0]\n"
            "      Process 'rm -rf, /Applications/RustDesk.app' exited with code 0.\n"
            "      STDOUT=''\n"
            "      STDERR=''\n");
}

// Each line feed is followed by six blanks, whether it comes from the template or from a value,
// and also before an empty line. The value "1.2.7\n" inside quotes thus leaves the closing quote
// alone on an indented line. An empty message drops the message line altogether, while an absent
// template prints "[null]".
TEST(LogEntry, LineFeedsInMessagesAndValuesAreIndented) {
  struct Case {
    std::string name;
    std::function<void(const Logger&)> log;
    std::string expected;
  };
  const Case cases[] = {
      {"captured output ending in a line feed",
       [](const Logger& logger) {
         logger.LogDebug(
             "Process '{FileName} {Args}' exited with code {ExitCode}.\nSTDOUT='{Stdout}'\nSTDERR='{Stderr}'",
             {"/Applications/RustDesk.app/Contents/MacOS/RustDesk", std::vector<std::string>{"--version"}, 0, "1.2.7\n",
              "warning: one\nwarning: two\n"});
       },
       "[2025-03-14 09:26:53] dbug: Vantrell.App[0]\n"
       "      Process '/Applications/RustDesk.app/Contents/MacOS/RustDesk --version' exited with code 0.\n"
       "      STDOUT='1.2.7\n"
       "      '\n"
       "      STDERR='warning: one\n"
       "      warning: two\n"
       "      '\n"},
      {"multi-line template without arguments",
       [](const Logger& logger) { logger.LogWarning("first\nsecond\n\nfourth"); },
       "[2025-03-14 09:26:53] warn: Vantrell.App[0]\n      first\n      second\n      \n      fourth\n"},
      {"a carriage return stays where it is", [](const Logger& logger) { logger.LogInformation("one\r\ntwo\rthree"); },
       "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      one\r\n      two\rthree\n"},
      {"an empty message is the header alone", [](const Logger& logger) { logger.LogInformation(""); },
       "[2025-03-14 09:26:53] info: Vantrell.App[0]\n"},
      {"a message that renders empty is the header alone",
       [](const Logger& logger) { logger.LogInformation("{Stdout}", {""}); },
       "[2025-03-14 09:26:53] info: Vantrell.App[0]\n"},
      {"an absent template", [](const Logger& logger) { logger.Log(LogLevel::Information, std::nullopt, {}); },
       "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      [null]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Logged(c.log), c.expected) << c.name;
  }
}

// The failure's text starts on a new line after the message and gets the same six-blank indent.
// Its own lines already begin with one blank before "--->" and three before "--- End", so they
// stand seven and nine blanks in.
TEST(LogEntry, ErrorEntryCarriesTheFailureAndEveryWrappedFailure) {
  const std::exception_ptr inner =
      std::make_exception_ptr(Failure("Vantrell.VantrellException", "rm returned exit code 1"));
  const std::exception_ptr outer =
      std::make_exception_ptr(Failure("Vantrell.InstallationException", "Installing failed\nat step 3", inner));
  EXPECT_EQ(Logged([&](const Logger& logger) { logger.LogError(outer, "An error occurred"); }, LogLevel::Information,
                   false, "Program"),
            "[2025-03-14 09:26:53] fail: Program[0]\n"
            "      An error occurred\n"
            "      Vantrell.InstallationException: Installing failed\n"
            "      at step 3\n"
            "       ---> Vantrell.VantrellException: rm returned exit code 1\n"
            "         --- End of inner exception stack trace ---\n");

  // An Error entry's message is a template without arguments: braces stay.
  EXPECT_EQ(Logged([&](const Logger& logger) { logger.LogError(inner, "Failed {File}"); }),
            "[2025-03-14 09:26:53] fail: Vantrell.App[0]\n"
            "      Failed {File}\n"
            "      Vantrell.VantrellException: rm returned exit code 1\n");

  // A failure with an empty message and an empty log message: the type name alone.
  EXPECT_EQ(Logged([](const Logger& logger) {
              logger.LogError(std::make_exception_ptr(Failure("Vantrell.VantrellException", "")), "");
            }),
            "[2025-03-14 09:26:53] fail: Vantrell.App[0]\n      Vantrell.VantrellException\n");
}

// The conversion runs while the outer entry is being rendered and logs through the same logger.
// The inner entry comes out first and complete, then the outer one. A render buffer shared between
// calls, or a plain mutex held during the conversion, would mix the two texts or hang here.
TEST(LogEntry, AValueWhoseConversionLogsLeavesBothEntriesWhole) {
  const std::string written = Logged([](const Logger& logger) {
    const LogValue::Formatter logsToo = [&logger] {
      logger.LogWarning("inner {Number}", {1});
      return std::string("converted");
    };
    logger.LogInformation("outer {Value} {Number}", {logsToo, 2});
    // A further entry shows that the nested call left no remains in the text of the next one.
    logger.LogInformation("last {Number}", {3});
  });
  EXPECT_EQ(written,
            "[2025-03-14 09:26:53] warn: Vantrell.App[0]\n      inner 1\n"
            "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      outer converted 2\n"
            "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      last 3\n");
}

// None serves as a threshold and not as the level of an entry: a call at None, or at the value 7
// beyond it, writes nothing even though Information is enabled.
TEST(LogEntry, EntriesBelowTheMinimumLevelOrAtNoneLeaveNoTrace) {
  const std::string written = Logged(
      [](const Logger& logger) {
        logger.LogDebug("Downloading {Url} to {Path}", {"https://example.com/a.dmg", "/tmp/a.dmg"});
        logger.Log(LogLevel::Trace, "trace", {});
        logger.Log(LogLevel::None, "none", {});
        logger.Log(static_cast<LogLevel>(7), "beyond none", {});
        logger.LogInformation("kept");
      },
      LogLevel::Information);
  EXPECT_EQ(written, "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      kept\n");

  // With None as the minimum even Critical is dropped, and the file stays empty.
  EXPECT_EQ(Logged(
                [](const Logger& logger) {
                  logger.Log(LogLevel::None, "none", {});
                  logger.Log(LogLevel::Critical, "critical", {});
                },
                LogLevel::None),
            "");
}

// The same four calls run under two minimums. Raising the minimum to Information takes out "two"
// and "four" and leaves the order of the others as it was.
TEST(LogEntry, DebugEntriesAppearInCallOrderWhenEnabled) {
  const auto log = [](const Logger& logger) {
    logger.LogInformation("one");
    logger.LogDebug("two");
    logger.LogWarning("three");
    logger.LogDebug("four");
  };
  EXPECT_EQ(Logged(log, LogLevel::Debug),
            "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      one\n"
            "[2025-03-14 09:26:53] dbug: Vantrell.App[0]\n      two\n"
            "[2025-03-14 09:26:53] warn: Vantrell.App[0]\n      three\n"
            "[2025-03-14 09:26:53] dbug: Vantrell.App[0]\n      four\n");
  EXPECT_EQ(Logged(log, LogLevel::Information),
            "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      one\n"
            "[2025-03-14 09:26:53] warn: Vantrell.App[0]\n      three\n");
}

// The minimum level itself counts as enabled, and None does not, which matches what Log drops.
TEST(LogEntry, IsEnabledFollowsTheMinimumLevel) {
  OutputFile output;
  LoggingFacility facility(FixedOptions(output.Descriptor(), LogLevel::Information, false));
  const Logger logger = facility.GetLogger("Vantrell.App");
  EXPECT_FALSE(logger.IsEnabled(LogLevel::Trace));
  EXPECT_FALSE(logger.IsEnabled(LogLevel::Debug));
  EXPECT_TRUE(logger.IsEnabled(LogLevel::Information));
  EXPECT_TRUE(logger.IsEnabled(LogLevel::Critical));
  EXPECT_FALSE(logger.IsEnabled(LogLevel::None));
}

// Uses the real clock, so the second may change during the call. The times taken just before and
// just after bracket it, and the entry has to match one of the two.
TEST(LogEntry, TimestampIsTheLocalTimeOfTheCall) {
  OutputFile output;
  std::time_t before = 0;
  std::time_t after = 0;
  {
    // The clock is left at its default because that default is what the test observes; the default
    // minimum level has to let Information through.
    LoggingOptions options;
    options.outputDescriptor = output.Descriptor();
    options.colours = false;
    LoggingFacility facility(std::move(options));
    const Logger logger = facility.GetLogger("Vantrell.App");
    before = std::time(nullptr);
    logger.LogInformation("now");
    after = std::time(nullptr);
  }
  const auto format = [](std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    std::strftime(text, sizeof text, "[%Y-%m-%d %H:%M:%S] info: Vantrell.App[0]\n      now\n", &local);
    return std::string(text);
  };
  const std::string text = output.Text();
  EXPECT_TRUE(text == format(before) || text == format(after)) << text;
}

// Category() returns a reference, so equal addresses mean that both loggers share one stored name.
// The second request uses a temporary string built at run time, so the lookup has to compare
// contents, and the stored name cannot refer to the caller's memory.
TEST(LogEntry, AskingTwiceForACategoryGivesTheSameLogger) {
  OutputFile output;
  LoggingFacility facility(FixedOptions(output.Descriptor(), LogLevel::Information, false));
  const Logger first = facility.GetLogger("Vantrell.App");
  const Logger second = facility.GetLogger(std::string("Vantrell.") + "App");
  EXPECT_EQ(&first.Category(), &second.Category());
  EXPECT_EQ(first.Category(), "Vantrell.App");
  EXPECT_NE(&facility.GetLogger("Program").Category(), &first.Category());
}

// AppendMessage adds to the string it is given; starting from an empty one leaves just the
// rendered message.
std::string RenderMessage(std::optional<std::string_view> messageTemplate, std::span<const LogValue> args) {
  std::string text;
  AppendMessage(text, messageTemplate, args);
  return text;
}

struct TemplateCase {
  std::string name;
  std::optional<std::string_view> messageTemplate;
  std::vector<LogValue> args;
  std::string expected;
};

// Braces are interpreted only when there is at least one argument: without any, "{{x}}" stays as
// it is, and with one, "{{" becomes "{". Holes take arguments from left to right whatever their
// names, so "{B} {A} {B}" with 1, 2, 3 gives "1 2 3". Surplus arguments are ignored.
TEST(MessageTemplate, HolesAreFilledByPosition) {
  const std::vector<std::string> list = {"attach", "-nobrowse", "/tmp/rustdesk-1.2.7-aarch64.dmg"};
  // Items of such a list may be absent; an absent item prints as "(null)" and keeps its place
  // between its neighbours.
  const LogValue::Items withAbsent = {"a", std::nullopt, "c"};
  const std::optional<std::string> absentText;
  const std::optional<std::string> presentText = "there";
  // Floating numbers take the shortest text that reads back as the same double, and plain notation
  // wins a tie. 100000.0 becomes "1e+05", five characters against six, while 99999.0 and 123456.0
  // stay plain. Whole numbers have no decimal point, so 10.0 prints as "10", and negative zero
  // keeps its sign.
  const TemplateCase cases[] = {
      {"no arguments: braces are not interpreted", "{Version} {{x}} }} {", {}, "{Version} {{x}} }} {"},
      {"absent template", std::nullopt, {}, "[null]"},
      {"absent template with arguments", std::nullopt, {1}, "[null]"},
      {"doubled braces with arguments", "{{literal}} {A} }}{{", {1}, "{literal} 1 }{"},
      {"a hole inside doubled braces", "{{{A}}}", {7}, "{7}"},
      {"names do not select arguments", "{B} {A} {B}", {1, 2, 3}, "1 2 3"},
      {"arguments beyond the last hole", "only {A}", {1, 2, 3}, "only 1"},
      {"an empty hole takes the next argument", "{}-{}", {"x", "y"}, "x-y"},
      {"a lone closing brace stays", "a } b {A}", {1}, "a } b 1"},
      {"an opening brace without close stays", "{A} and {B", {1}, "1 and {B"},
      {"a hole runs to the next closing brace", "{A{B}!", {1}, "1!"},
      {"list", "hdiutil {Args}", {list}, "hdiutil attach, -nobrowse, /tmp/rustdesk-1.2.7-aarch64.dmg"},
      {"moved list", "{Args}", {std::vector<std::string>{"-R", "x"}}, "-R, x"},
      {"list with absent items", "{Args}", {withAbsent}, "a, (null), c"},
      {"empty list", "[{Args}]", {std::vector<std::string>{}}, "[]"},
      {"absent values",
       "{A} {B} {C} {D}",
       {nullptr, std::nullopt, absentText, static_cast<const char*>(nullptr)},
       "(null) (null) (null) (null)"},
      {"present optional", "{A}", {presentText}, "there"},
      {"truth values", "{A} {B}", {true, false}, "True False"},
      {"whole floating number", "(Timeout={Timeout}s)", {10.0}, "(Timeout=10s)"},
      {"floating numbers", "{A} {B} {C} {D}", {2.5, 0.1, -0.25, 1e21}, "2.5 0.1 -0.25 1e+21"},
      {"floating numbers at the edges of the shortest form",
       "{A} {B} {C} {D} {E}",
       {0.001, 1e-7, 5e-324, 1.7976931348623157e308, 0.30000000000000004},
       "0.001 1e-07 5e-324 1.7976931348623157e+308 0.30000000000000004"},
      {"floating numbers past 2^53 and next to a power of two",
       "{A} {B} {C}",
       {-1.4757395258967641e20, 123456789012345678.0, 6.2434971006319845e144},
       "-147573952589676412928 123456789012345680 6.243497100631985e+144"},
      {"whole floating numbers, short and long",
       "{A} {B} {C} {D} {E} {F}",
       {-7.0, 0.0, -0.0, 99999.0, 100000.0, 123456.0},
       "-7 0 -0 99999 1e+05 123456"},
      {"special floating numbers",
       "{A} {B} {C}",
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
       "NaN Infinity -Infinity"},
      {"integers",
       "{A} {B} {C} {D}",
       {-42, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0u},
       "-42 -9223372036854775808 18446744073709551615 0"},
      {"other value by its own conversion",
       "{A}",
       {LogValue::Formatter([] { return std::string("00:00:10"); })},
       "00:00:10"},
      {"alignment pads on the left", "[{A,5}]", {"ab"}, "[   ab]"},
      {"negative alignment pads on the right", "[{A,-5}]", {"ab"}, "[ab   ]"},
      {"alignment narrower than the text", "[{A,1}]", {"abc"}, "[abc]"},
      {"alignment counts characters", "[{A,4}]", {"\xC3\xA9t\xC3\xA9"}, "[ \xC3\xA9t\xC3\xA9]"},
      {"alignment counts a stray byte that begins the text as a character",
       "[{A,5}]",
       {"\x80"
        "ab"},
       "[  \x80"
       "ab]"},
      {"alignment joins a stray byte inside the text to the character before it",
       "[{A,4}]",
       {"a\x80"
        "b"},
       "[  a\x80"
       "b]"},
      {"alignment and format", "[{A, 4 :D2}]", {7}, "[   7]"},
      {"format is ignored", "[{A:x8,3}]", {255}, "[255]"},
  };
  // The alignment cases count characters and not bytes: the text of C3 A9, "t", C3 A9 has five
  // bytes but three characters, so width 4 adds one blank. A width smaller than the text never
  // cuts it, and a format after the colon has no effect, even if it contains a comma.
  for (const TemplateCase& c : cases) {
    EXPECT_EQ(RenderMessage(c.messageTemplate, c.args), c.expected) << c.name;
  }
}

// Grouping with "." and a decimal comma, as many languages write numbers.
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Each byte of a grouping string is a group size, so "\3" is one byte of value 3. The digit "3"
  // would mean groups of 51.
  std::string do_grouping() const override { return "\3"; }
};

// Under this global locale, text made by a locale-aware stream would show 2.5 as "2,5" and 1234567
// as "1.234.567".
TEST(MessageTemplate, ArgumentTextIgnoresTheLocale) {
  // The new locale takes over the facet and deletes it with its last reference, so the plain new
  // needs no matching delete.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  const std::vector<LogValue> args = {2.5, 1234567, -3, 1234.5};
  const std::string rendered = RenderMessage("{A} {B} {C} {D}", args);
  // Restored before the comparison, so that the changed locale does not reach the code and tests
  // that run after it.
  std::locale::global(previous);
  EXPECT_EQ(rendered, "2.5 1234567 -3 1234.5");
}

// The failure a log call raised, with its inner failure.
template <typename Call>
std::exception_ptr RaisedBy(Call call) {
  // The returned pointer keeps the exception alive after the catch block, so the caller can
  // inspect its chain later. A null result means that the call raised nothing.
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The failure has to come out of the log call itself, wrapped in an AggregateException with the
// cause inside. Hole numbers in the message count from 0: with two arguments for three holes,
// {Timeout} is reported as hole 2.
TEST(MessageTemplate, BadInputFailsTheCallAndWritesNothing) {
  struct Case {
    std::string name;
    std::string messageTemplate;
    std::vector<LogValue> args;
    std::string innerText;
  };
  const Case cases[] = {
      {"more holes than arguments",
       "{FileName} {Args} {Timeout}",
       {"a", "b"},
       "Vantrell.FormatException: Hole 2 ({Timeout}) of the message template has no argument: 2 given."},
      {"a conversion that fails",
       "{A}",
       {LogValue::Formatter([]() -> std::string { throw std::runtime_error("cannot convert"); })},
       "Vantrell.Exception: cannot convert"},
      {"an alignment that is no number",
       "{A,wide}",
       {1},
       "Vantrell.FormatException: The alignment of the hole {A,wide} is not a number from -1000000 to 1000000."},
      {"an alignment too wide",
       "{A,2000000}",
       {1},
       "Vantrell.FormatException: The alignment of the hole {A,2000000} is not a number from -1000000 to "
       "1000000."},
  };
  for (const Case& c : cases) {
    std::exception_ptr raised;
    const std::string written = Logged([&](const Logger& logger) {
      raised = RaisedBy([&] { logger.Log(LogLevel::Information, c.messageTemplate, c.args); });
      // Shows that the logger still works after the failed call and that no part of the failed
      // entry came before this one.
      logger.LogInformation("after");
    });
    ASSERT_TRUE(raised) << c.name;
    EXPECT_EQ(FailureText(raised),
              "Vantrell.AggregateException: An error occurred while writing to logger(s).\n ---> " + c.innerText +
                  "\n   --- End of inner exception stack trace ---")
        << c.name;
    EXPECT_EQ(written, "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      after\n") << c.name;
  }
}

// One argument for two holes fails at an enabled level, but the level is checked first. A mistake
// in a Debug template therefore shows up only in runs that have Debug enabled.
TEST(MessageTemplate, BadInputBelowTheMinimumLevelIsNeverLookedAt) {
  EXPECT_EQ(Logged([](const Logger& logger) { logger.LogDebug("{A} {B}", {1}); }, LogLevel::Information), "");
}

// Linux takes thread names of at most 15 characters plus the closing NUL, and "Console logger "
// with its trailing blank is exactly 15 long.
TEST(WriterThread, CarriesTheLongestNameThePlatformTakes) {
  if (!std::filesystem::exists("/proc/self/task")) {
    GTEST_SKIP() << "no /proc to list thread names";
  }
  OutputFile output;
  LoggingFacility facility(FixedOptions(output.Descriptor(), LogLevel::Information, false));
  const Logger logger = facility.GetLogger("Vantrell.App");
  // Once an entry is written the writer has named itself.
  logger.LogInformation("ready");
  // Polls for up to 2000 pauses of 1 ms. The facility has to stay alive meanwhile, because its
  // thread disappears from /proc once it ends.
  for (int attempt = 0; attempt < 2000 && output.Text().empty(); ++attempt) {
    usleep(1000);
  }
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // getline removes the line feed that ends the file but keeps the trailing blank, which belongs
    // to the name compared below.
    std::getline(comm, name);
    names.push_back(name);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "Console logger "), names.end());
}

}  // namespace
}  // namespace Vantrell

#include "process/process_async_helper.h"
#include "process/start_failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "logging/logging.h"
#include "support/child_process.h"
#include "support/signal_when.h"
#include "system/stop_request.h"

namespace Vantrell {

// Shows long texts shortened in failure messages.
void PrintTo(const ProcessResult& result, std::ostream* out) {
  // GoogleTest finds PrintTo by argument-dependent lookup in the namespace of ProcessResult, so
  // the function has to stay outside the unnamed namespace. StandardErrorTail is not printed, so
  // two results that differ only there look the same in a message.
  const auto text = [](const std::optional<std::string>& value) {
    if (!value) {
      return std::string("(absent)");
    }
    return value->size() > 200 ? "'" + value->substr(0, 200) + "...' (" + std::to_string(value->size()) + " bytes)"
                               : "'" + *value + "'";
  };
  *out << "{stdout " << text(result.StandardOutput) << ", stderr " << text(result.StandardError) << ", exit "
       << (result.ExitCode ? std::to_string(*result.ExitCode) : "(absent)") << "}";
}

namespace {

using namespace std::chrono_literals;

// 2025-03-14 09:26:53 local time, the time of every entry.
std::chrono::system_clock::time_point FixedTime() {
  // Has to stay in step with the two header constants below, which spell out the same time.
  std::tm fields{};
  fields.tm_year = 2025 - 1900;
  fields.tm_mon = 3 - 1;
  fields.tm_mday = 14;
  fields.tm_hour = 9;
  fields.tm_min = 26;
  fields.tm_sec = 53;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}
constexpr std::string_view kDebugHeader = "[2025-03-14 09:26:53] dbug: Vantrell.ProcessAsyncHelper[0]\n";
constexpr std::string_view kWarningHeader = "[2025-03-14 09:26:53] warn: Vantrell.ProcessAsyncHelper[0]\n";

// A file that is missing or cannot be opened gives the empty string, just as an empty file does.
// The polling helpers, and the reading of /proc entries that may vanish at any moment, depend on
// this.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Turns both outcomes into one string, so a test can compare it with the expected failure or check
// that it differs from "(nothing thrown)".
std::string FailureTextOf(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return FailureText(std::current_exception());
  }
  return "(nothing thrown)";
}

// Builds the full text of a failed start: the outer sentence with the name as the caller passed
// it, then the cause between the arrow and the end marker.
std::string StartFailureText(const std::string& fileName, const std::string& cause) {
  return "Vantrell.ProcessStartException: Failed to start a process with file path '" + fileName +
         "'. Target file or working directory doesn't exist, or the provided credentials are invalid.\n ---> " + cause +
         "\n   --- End of inner exception stack trace ---";
}

std::string CurrentDirectory() { return std::filesystem::current_path().string(); }

// Linux's /proc, which some tests read; macOS has none.
bool HasProc() { return std::filesystem::exists("/proc/self/stat"); }

// Ids of this process's children, zombies included, read straight from /proc.
std::set<pid_t> ChildrenOfThisProcess() {
  std::set<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Directories of processes are named by digits alone; other names in /proc, such as "self",
    // are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    // The line reads "id (name) state parent ...", and the name may itself hold blanks and
    // parentheses, so the fields are taken from the last ")". From "42 (a) b) S 7" the rest is " S
    // 7", which gives parent 7. A process that ended after the listing gives empty text and is
    // skipped.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) {
      children.insert(std::stoi(name));
    }
  }
  return children;
}

// Counting /proc/self/fd includes the descriptor that the iteration itself opens. It is there in
// each count, so two counts can still be compared.
size_t EntryCount(const char* directory) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

// Gone, or a zombie that only its new parent can still wait for.
bool ProcessIsGone(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH means that it does not;
  // another error, such as a lack of permission, means that it does.
  if (::kill(pid, 0) != 0) {
    return errno == ESRCH;
  }
  // A zombie still answers signal 0, so its state has to be read: the letter stands two characters
  // after the last ")". If the text is empty the answer is "not gone", and the next poll settles
  // it through kill.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

// Looks up to 200 times with 10 ms between, about two seconds, because a killed process takes a
// moment to end and to be collected by its parent.
bool BecomesGone(pid_t pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (ProcessIsGone(pid)) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Members are built in the order of their declaration: the directory, the path in it, the
// descriptor, the facility that writes to the descriptor, and the helper that takes its logger
// from the facility. Reordering them would hand over values that are not set yet. On destruction
// the body runs first, so the writer has stopped and the descriptor is closed before the directory
// is removed.
class ProcessRunTest : public ::testing::Test {
 protected:
  ProcessRunTest()
      : directory_(temporary_.Path()),
        logPath_(directory_ + "/log"),
        logFd_(::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
        facility_(LoggingOptions{
            .minimumLevel = LogLevel::Debug, .outputDescriptor = logFd_, .colours = false, .clock = FixedTime}),
        helper_(facility_.GetLogger("Vantrell.ProcessAsyncHelper")) {}

  void SetUp() override {
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed open
    // is reported here.
    ASSERT_GE(logFd_, 0);
    // The value is copied because a later setenv may invalidate the pointer. If PATH was not set,
    // savedPath_ stays empty and TearDown unsets the variable again.
    if (const char* path = std::getenv("PATH")) {
      savedPath_ = path;
    }
  }

  void TearDown() override {
    // Leaves the temporary directory before it is removed; otherwise later tests would run in a
    // working directory that no longer exists.
    std::filesystem::current_path(savedDirectory_);
    if (savedPath_) {
      ::setenv("PATH", savedPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  ~ProcessRunTest() override {
    // The writer thread must be done with the descriptor before it is closed.
    facility_.ShutDown();
    ::close(logFd_);
  }

  // Creates parent folders, so names such as "bin/tool" work. The separate chmod sets the mode
  // exactly as given, whereas a mode passed when a file is created is reduced by the umask.
  std::string WriteFile(const std::string& name, const std::string& content, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    const std::string path = temporary_.WriteFile(name, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string Script(const std::string& name, const std::string& body) {
    return WriteFile(name, "#!/bin/sh\n" + body, 0755);
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  // Waits for a file the child writes, up to a few seconds.
  std::string WaitForFile(const std::string& name) const {
    for (int attempt = 0; attempt < 500; ++attempt) {
      const std::string text = ReadFile(Path(name));
      // The final line feed shows that the child's echo is complete. Without this check a number
      // could be read while only part of it had been written.
      if (!text.empty() && text.back() == '\n') {
        return text;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Reached after 500 pauses of 10 ms, about five seconds; callers have to treat the empty
    // string as "never written".
    return {};
  }

  // Gives -1 if the file is missing or empty. Callers make sure that there is a real id before
  // they use it, because kill with -1 addresses every process that this one may signal.
  pid_t PidFromFile(const std::string& name) const {
    const std::string text = ReadFile(Path(name));
    return text.empty() ? -1 : std::stoi(text);
  }

  // Shutting down makes the writer thread finish, so the file is complete when it is read. The
  // destructor shuts the facility down once more, so a second call has to be harmless.
  std::string Log() {
    facility_.ShutDown();
    return ReadFile(logPath_);
  }

  // Applies the facility's indent rule: six blanks before the message and after each line feed in
  // it. "a\nb" becomes the header, then "      a", then "      b" and a final line feed.
  static std::string Entry(std::string_view header, std::string_view message) {
    std::string entry(header);
    entry += "      ";
    for (char c : message) {
      entry += c;
      if (c == '\n') {
        entry += "      ";
      }
    }
    return entry + "\n";
  }

  // The default limit of 30 seconds shows up as "Timeout=30s" in the expected entries of tests
  // that pass none.
  ProcessResult Run(const std::string& fileName, const std::vector<std::string>& args = {},
                    std::chrono::milliseconds timeout = 30s, bool timeoutCountsAsSuccess = false) {
    return helper_.RunProcessAsync(fileName, args, timeout, timeoutCountsAsSuccess);
  }

  const std::filesystem::path savedDirectory_ = std::filesystem::current_path();
  std::optional<std::string> savedPath_;
  const Testing::TemporaryDirectory temporary_;
  const std::string directory_;
  const std::string logPath_;
  const int logFd_;
  LoggingFacility facility_;
  ProcessAsyncHelper helper_;
};

// Leaves StandardErrorTail at its default, which is what a run is expected to have when nothing
// was dropped; a test that drops bytes sets the tail itself.
ProcessResult Completed(std::string standardOutput, std::string standardError, std::int32_t exitCode) {
  return ProcessResult{std::move(standardOutput), std::move(standardError), exitCode};
}

// The helper decodes the output as UTF-8 and hands on the rest unchanged, including carriage
// returns, a missing final line feed and a byte order mark. Standard input is at its end from the
// start, so a tool that asks a question gets end-of-file and does not wait. A child killed by a
// signal reports 128 plus the signal's number, here 128 + 9 = 137.
TEST_F(ProcessRunTest, CompletedRunsReturnOutputsAndExitCode) {
  struct Case {
    const char* name;
    const char* body;
    ProcessResult expected;
  };
  // The doubled backslashes leave the octal escapes to the shell's printf, so the scripts
  // themselves stay plain text. The bytes 0xFF and a lone 0xC3 each come back as U+FFFD, the bytes
  // EF BF BD. In the split case 0xC3 arrives in one read and 0xBC in the next, so an unfinished
  // character has to be held over and not replaced at the end of a read.
  const Case cases[] = {
      {"version", "printf '1.2.7\\n'", Completed("1.2.7\n", "", 0)},
      {"no-final-line-feed", "printf 'first\\nsecond'", Completed("first\nsecond", "", 0)},
      {"both-streams", "printf 'out'; printf 'err\\n' >&2; exit 3", Completed("out", "err\n", 3)},
      {"silent", "exit 0", Completed("", "", 0)},
      {"malformed-utf8", "printf 'a\\377b\\303'",
       Completed("a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD",
                 "", 0)},
      {"byte-order-mark", "printf '\\357\\273\\277bom' >&2",
       Completed("",
                 "\xEF\xBB\xBF"
                 "bom",
                 0)},
      {"utf8", "printf 'gr\\303\\274n'", Completed("gr\xC3\xBCn", "", 0)},
      // The pauses let the runner read the halves separately.
      {"character-split-across-reads", "printf 'gr\\303'; sleep 0.2; printf '\\274n'", Completed("gr\xC3\xBCn", "", 0)},
      {"malformed-after-a-pause", "printf 'ok'; sleep 0.2; printf '\\377'", Completed("ok\xEF\xBF\xBD", "", 0)},
      {"carriage-return", "printf 'a\\r\\nb\\r'", Completed("a\r\nb\r", "", 0)},
      {"reads-stdin", "if read line; then echo got; else echo end-of-file; fi; cat", Completed("end-of-file\n", "", 0)},
      {"killed-by-signal", "kill -KILL $$", Completed("", "", 137)},
      {"exit-255", "exit 255", Completed("", "", 255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(Script(c.name, c.body), {}, 10s), c.expected) << c.name;
  }
}

TEST_F(ProcessRunTest, LogsTheStartAndTheEndAtDebug) {
  const std::string tool = Script("rm", "printf '1.2.7\\n'; printf 'warning' >&2");
  EXPECT_EQ(Run(tool, {"-rf", "/Applications/RustDesk.app"}, 60s), Completed("1.2.7\n", "warning", 0));
  // Written out in full and not built with Entry, so the indent is also checked against plain
  // literals. The line feed that ends the output moves its closing quote to the next line.
  EXPECT_EQ(Log(), std::string(kDebugHeader) + "      Starting process (Timeout=60s) '" + tool +
                       " -rf, /Applications/RustDesk.app'\n" + std::string(kDebugHeader) + "      Process '" + tool +
                       " -rf, /Applications/RustDesk.app' exited with code 0.\n" +
                       "      STDOUT='1.2.7\n"
                       "      '\n"
                       "      STDERR='warning'\n");
}

// What a tool prints reaches its Debug entry without escape sequences or carriage returns, and the
// result as the tool wrote it.
TEST_F(ProcessRunTest, TheDebugEntryShowsOutputWithoutTerminalControls) {
  const std::string tool = Script("colours", "printf '\\033[31m1.2.7\\033[0m\\r\\n'; printf 'a\\033]0;t\\007b' >&2");
  EXPECT_EQ(Run(tool, {}, 10s), Completed("\x1b[31m1.2.7\x1b[0m\r\n",
                                          "a\x1b]0;t\x07"
                                          "b",
                                          0));
  EXPECT_EQ(Log(),
            Entry(kDebugHeader, "Starting process (Timeout=10s) '" + tool + " '") +
                Entry(kDebugHeader, "Process '" + tool + " ' exited with code 0.\nSTDOUT='1.2.7\n'\nSTDERR='ab'"));
}

// Limits are logged in seconds, so 2500 ms prints as 2.5 and -1 ms, which means no limit, as
// -0.001. The blank between name and arguments belongs to the template and therefore remains when
// there are no arguments.
TEST_F(ProcessRunTest, TimeoutPrintsAsSecondsAndEmptyArgumentsAsNothing) {
  const std::string tool = Script("quiet", "exit 0");
  Run(tool, {}, 2500ms);
  Run(tool, {}, -1ms);
  EXPECT_EQ(Log(), Entry(kDebugHeader, "Starting process (Timeout=2.5s) '" + tool + " '") +
                       Entry(kDebugHeader, "Process '" + tool + " ' exited with code 0.\nSTDOUT=''\nSTDERR=''") +
                       Entry(kDebugHeader, "Starting process (Timeout=-0.001s) '" + tool + " '") +
                       Entry(kDebugHeader, "Process '" + tool + " ' exited with code 0.\nSTDOUT=''\nSTDERR=''"));
}

// No shell reads the arguments on the way: the star, $HOME, quotes and line feeds have to arrive
// as they are. The script prints the count first, so losing the empty argument or splitting "a b"
// would already change the 10.
TEST_F(ProcessRunTest, EachArgumentArrivesExactlyAsGiven) {
  const std::string tool = Script("args", "printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const std::vector<std::string> args = {"a b",         "\"quoted\"", "'single'",  "*",          "",
                                         "back\\slash", "$HOME",      "tab\there", "line\nfeed", "-n"};
  EXPECT_EQ(Run(tool, args),
            Completed("10\n[a b]\n[\"quoted\"]\n['single']\n[*]\n[]\n[back\\slash]\n[$HOME]\n[tab\there]\n"
                      "[line\nfeed]\n[-n]\n",
                      "", 0));
  EXPECT_EQ(Run(tool), Completed("0\n", "", 0));
}

// The expected text contains NUL bytes, so its length is given: 3 for "sh", 3 for "-c" and 21 for
// the command, each with its NUL, make 27. Its first part is the bare "sh", not the path where the
// program was found.
TEST_F(ProcessRunTest, ArgumentZeroIsTheFileNameAsPassed) {
  if (!HasProc()) {
    GTEST_SKIP() << "reads /proc, which macOS does not have";
  }
  // /proc/<pid>/cmdline is the argument vector, each argument ended by a NUL.
  EXPECT_EQ(Run("sh", {"-c", "cat /proc/$$/cmdline"}),
            Completed(std::string("sh\0-c\0cat /proc/$$/cmdline\0", 27), "", 0));
}

// SIGTERM has the number 15, so the expected exit code is 128 + 15 = 143.
TEST_F(ProcessRunTest, SignalFromOutsideGivesOneHundredTwentyEightPlusItsNumber) {
  // exec lets sleep take over the shell's process id, so the signal reaches the very process that
  // the helper waits for and leaves no sleep behind.
  const std::string tool = Script("waits", "echo $$ > '" + Path("pid") + "'; exec sleep 30");
  // Run blocks until the child ends, so the signal has to come from another thread. If the id
  // never appears, the thread sends nothing and the run ends at its own limit.
  std::thread killer([this] {
    if (!WaitForFile("pid").empty()) {
      ::kill(PidFromFile("pid"), SIGTERM);
    }
  });
  const ProcessResult result = Run(tool, {}, 20s);
  // A std::thread that is still joinable when it is destroyed terminates the program, so the join
  // comes before the check.
  killer.join();
  EXPECT_EQ(result, Completed("", "", 143));
}

// Each stream keeps its first 4 MiB and drains the rest.
constexpr size_t kKept = 4 * 1024 * 1024;

// Each large write is 64 MiB, sixteen times what is kept and far more than a pipe holds. The head
// of standard error shows its first 4 MiB, while the "END" printed last can be found only in the
// tail.
TEST_F(ProcessRunTest, DrainsLargeOutputOnBothStreamsAtOnceAndKeepsTheirHeads) {
  // Error first, then output, then error again: a runner that drains one stream before the other
  // leaves the child blocked on a full pipe, whichever stream it starts with.
  const std::string tool = Script("large",
                                  "head -c 67108864 /dev/zero | tr '\\000' e >&2\n"
                                  "head -c 67108864 /dev/zero | tr '\\000' o\n"
                                  "printf END >&2\n");
  // Logged at Information, so the two texts are not rendered into a Debug entry.
  LoggingFacility quiet(
      LoggingOptions{.minimumLevel = LogLevel::Information, .outputDescriptor = logFd_, .colours = false, .clock = {}});
  // This second facility shares the log descriptor with the fixture's own, which gets no entries
  // in this test because the fixture's helper is not used.
  ProcessAsyncHelper helper(quiet.GetLogger("Vantrell.ProcessAsyncHelper"));
  const ProcessResult result = helper.RunProcessAsync(tool, {}, 120s, false);
  // Stops the test if a value is absent, because the lines below dereference all three.
  ASSERT_TRUE(result.StandardOutput && result.StandardError && result.ExitCode) << ::testing::PrintToString(result);
  EXPECT_EQ(*result.ExitCode, 0);
  // Whole comparisons, without printing 4 MiB when they fail.
  EXPECT_TRUE(*result.StandardOutput == std::string(kKept, 'o')) << result.StandardOutput->size();
  EXPECT_TRUE(*result.StandardError == std::string(kKept, 'e')) << result.StandardError->size();
  // The last 4 KiB of standard error, where a tool says why it failed.
  EXPECT_EQ(result.StandardErrorTail, std::string(4096 - 3, 'e') + "END");
}

TEST_F(ProcessRunTest, TheKeptHeadEndsWithAWholeCharacter) {
  // 40 MiB of lines of a three-, a two- and a four-byte character: the 4 MiB bound falls after the
  // first byte of the two-byte one, which goes with the rest instead of becoming U+FFFD.
  constexpr size_t kLines = 4 * 1024 * 1024;
  // The octal escapes with one backslash put the raw character bytes into the script. The doubled
  // one is left to the shell's printf, whose malformed byte comes long after the bound and must
  // not show up as U+FFFD at the end of the kept text.
  const std::string tool = Script("characters", "yes '\342\202\254\303\274\360\237\230\200' | head -n " +
                                                    std::to_string(kLines) + "; printf '\\377!'");
  LoggingFacility quiet(
      LoggingOptions{.minimumLevel = LogLevel::Information, .outputDescriptor = logFd_, .colours = false, .clock = {}});
  ProcessAsyncHelper helper(quiet.GetLogger("Vantrell.ProcessAsyncHelper"));
  const ProcessResult result = helper.RunProcessAsync(tool, {}, 120s, false);
  ASSERT_TRUE(result.StandardOutput && result.ExitCode) << ::testing::PrintToString(result);
  EXPECT_EQ(*result.ExitCode, 0);
  std::string expected;
  expected.reserve(kKept);
  // A line has 3 + 2 + 4 + 1 = 10 bytes, and 4194304 is 419430 lines and 4 bytes. The loop adds
  // those whole lines.
  while (expected.size() + 10 <= kKept) {
    expected += "\xE2\x82\xAC\xC3\xBC\xF0\x9F\x98\x80\n";
  }
  // Of the 4 bytes left, the three-byte character takes 3. The last one could hold only half of
  // the next character, so the kept text ends one byte below the bound.
  expected += "\xE2\x82\xAC";
  ASSERT_EQ(expected.size(), kKept - 1);
  EXPECT_TRUE(*result.StandardOutput == expected) << result.StandardOutput->size();
}

// The script writes 4194304 + 5 bytes to standard output and 4194304 + 1 to standard error. The
// two notes about dropped bytes follow the entry for the end of the process, standard output
// first.
TEST_F(ProcessRunTest, DroppedBytesAreCountedAtDebugForEachStream) {
  const std::string tool =
      Script("chatty", "head -c 4194309 /dev/zero | tr '\\000' o; head -c 4194305 /dev/zero | tr '\\000' e >&2");
  ProcessResult expectedResult = Completed(std::string(kKept, 'o'), std::string(kKept, 'e'), 0);
  // The one byte dropped is also the tail.
  expectedResult.StandardErrorTail = "e";
  EXPECT_EQ(Run(tool, {"attach"}, 60s), expectedResult);
  const std::string name = tool + " attach";
  // Whole comparisons, without printing 8 MiB when they fail.
  const std::string expected =
      Entry(kDebugHeader, "Starting process (Timeout=60s) '" + name + "'") +
      Entry(kDebugHeader, "Process '" + name + "' exited with code 0.\nSTDOUT='" + std::string(kKept, 'o') +
                              "'\nSTDERR='" + std::string(kKept, 'e') + "'") +
      Entry(kDebugHeader, "Process '" + name +
                              "' printed more to standard output than is kept: 4194304 bytes kept, 5 bytes read and "
                              "dropped") +
      Entry(kDebugHeader, "Process '" + name +
                              "' printed more to standard error than is kept: 4194304 bytes kept, 1 bytes read and "
                              "dropped");
  const std::string log = Log();
  // The minimum keeps the subtraction from wrapping around when the log is shorter than 400 bytes,
  // as size_t has no negative values.
  EXPECT_TRUE(log == expected) << log.size() << " " << log.substr(log.size() - std::min<size_t>(log.size(), 400));
}

// A tool that prints without end, as a broken hdiutil may: the runner's memory stays flat until
// the time limit ends the run.
TEST_F(ProcessRunTest, AToolPrintingWithoutEndLeavesMemoryFlat) {
  const std::string tool = Script("endless", "exec yes 'a line of a runaway tool'");
  // ru_maxrss is the highest value since the process started and does not fall again, so the
  // difference below shows only growth beyond what earlier tests had already reached.
  const auto peakKiB = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peakKiB();
  // An empty ProcessResult, with neither outputs nor an exit code, is what a run that timed out
  // returns.
  EXPECT_EQ(Run(tool, {}, 3s), ProcessResult{});
  // The two heads and the read buffer are 9 MiB; a runner that kept it all would be at gigabytes.
  EXPECT_LT(peakKiB() - before, 256 * 1024);
}

// The cause depends on the step that failed. A script whose interpreter is missing reports "No
// such file or directory" although the script itself exists. A file without a known format fails
// with "Exec format error" and is not passed to a shell, as execvp would do. The working directory
// is part of the operating system messages, so it is read before the runs.
TEST_F(ProcessRunTest, StartFailuresCarryTheCause) {
  const std::string noPermission = WriteFile("plain-file", "#!/bin/sh\necho never\n", 0644);
  const std::string missingInterpreter = WriteFile("orphan-script", "#!/nonexistent/interpreter\n", 0755);
  const std::string badFormat = WriteFile("garbage", std::string("\x01\x02\x03garbage\n"), 0755);
  const std::string folder = Path("folder");
  std::filesystem::create_directories(folder);
  const std::string here = CurrentDirectory();
  struct Case {
    std::string fileName;
    std::string cause;
  };
  const Case cases[] = {
      {"", "Vantrell.OperatingSystemException: An error occurred trying to start process '' with working directory '" +
               here + "'. No such file or directory"},
      {folder, "Vantrell.InvalidOperationException: The file name '" + folder + "' must not name a directory."},
      {noPermission, "Vantrell.OperatingSystemException: An error occurred trying to start process '" + noPermission +
                         "' with working directory '" + here + "'. Permission denied"},
      {missingInterpreter, "Vantrell.OperatingSystemException: An error occurred trying to start process '" +
                               missingInterpreter + "' with working directory '" + here +
                               "'. No such file or directory"},
      {badFormat, "Vantrell.OperatingSystemException: An error occurred trying to start process '" + badFormat +
                      "' with working directory '" + here + "'. Exec format error"},
      {Path("missing"), "Vantrell.OperatingSystemException: An error occurred trying to start process '" +
                            Path("missing") + "' with working directory '" + here + "'. No such file or directory"},
      {"vantrell-no-such-tool",
       "Vantrell.OperatingSystemException: An error occurred trying to start process "
       "'vantrell-no-such-tool' with working directory '" +
           here + "'. No such file or directory"},
  };
  std::string expectedLog;
  for (const Case& c : cases) {
    EXPECT_EQ(FailureTextOf([&] { Run(c.fileName, {"arg"}); }), StartFailureText(c.fileName, c.cause)) << c.fileName;
    // The start is logged before the attempt, so a failed start leaves this one entry and no entry
    // for an end.
    expectedLog += Entry(kDebugHeader, "Starting process (Timeout=30s) '" + c.fileName + " arg'");
  }
  EXPECT_EQ(Log(), expectedLog);
}

TEST_F(ProcessRunTest, StartFailureCauseCarriesTheErrorNumber) {
  const std::string noPermission = WriteFile("plain-file", "echo never\n", 0644);
  for (const auto& [fileName, error] : {std::pair{noPermission, EACCES}, std::pair{std::string("no-such"), ENOENT}}) {
    try {
      Run(fileName);
      // Without this line a program that did start would pass the test, since the checks sit in
      // the catch blocks.
      ADD_FAILURE() << fileName << " started";
    } catch (const Failure& failure) {
      try {
        // The error number belongs to the inner failure's own type, so the inner failure is thrown
        // again to catch it by that type.
        std::rethrow_exception(failure.Inner());
      } catch (const OperatingSystemFailure& cause) {
        EXPECT_EQ(cause.ErrorNumber(), error) << fileName;
      }
    }
  }
}

// Three files named "tool" and one directory of that name compete. The search meets the directory
// in "dir" and the 0644 file in "plain" before the script in "bin/", so "from-path" shows that it
// went past both. Shells read an empty PATH entry as the current directory, and here that would
// have given "from-cwd".
TEST_F(ProcessRunTest, BareNamesAreLookedUpInPathOnly) {
  Script("bin/tool", "echo from-path");
  Script("cwd/tool", "echo from-cwd");
  Script("cwd/only-here", "echo from-cwd");
  WriteFile("plain/tool", "#!/bin/sh\necho not-executable\n", 0644);
  std::filesystem::create_directories(Path("dir/tool"));
  std::filesystem::current_path(Path("cwd"));
  const std::string here = Path("cwd");
  const auto notFound = [&](const std::string& name) {
    return StartFailureText(name, "Vantrell.OperatingSystemException: An error occurred trying to start process '" +
                                      name + "' with working directory '" + here + "'. No such file or directory");
  };

  // Empty entries are skipped; a directory or a file without execute permission does not match.
  ::setenv("PATH", (":" + Path("dir") + "::" + Path("plain") + ":" + Path("bin/") + ":").c_str(), 1);
  EXPECT_EQ(Run("tool"), Completed("from-path\n", "", 0));
  EXPECT_EQ(FailureTextOf([&] { Run("only-here"); }), notFound("only-here"));

  ::setenv("PATH", "::", 1);
  // A PATH of empty entries only leaves nothing to search, although the file lies in the working
  // directory.
  EXPECT_EQ(FailureTextOf([&] { Run("only-here"); }), notFound("only-here"));
  ::setenv("PATH", "", 1);
  EXPECT_EQ(FailureTextOf([&] { Run("only-here"); }), notFound("only-here"));
  ::unsetenv("PATH");
  // An unset PATH has no built-in replacement; with a default such as "/bin", "sh" would have been
  // found.
  EXPECT_EQ(FailureTextOf([&] { Run("sh"); }), notFound("sh"));

  // A path with a slash is used as it is, relative to the working directory.
  EXPECT_EQ(Run("./only-here"), Completed("from-cwd\n", "", 0));
}

TEST_F(ProcessRunTest, ExecuteRightsAreThoseOfTheEffectiveUser) {
  // Owner, group and others each have their own bit; the superuser needs any one of them.
  Script("owner/tool", "echo owner");
  // Mode 0601 gives the execute bit to others only, and 0610 below gives it to the group only. In
  // both, the owner may read and write but not execute.
  WriteFile("others/tool", "#!/bin/sh\necho others\n", 0601);
  WriteFile("group/tool", "#!/bin/sh\necho group\n", 0610);
  ::setenv("PATH", Path("others").c_str(), 1);
  if (::geteuid() == 0) {
    EXPECT_EQ(Run("tool"), Completed("others\n", "", 0));
    ::setenv("PATH", Path("group").c_str(), 1);
    EXPECT_EQ(Run("tool"), Completed("group\n", "", 0));
  } else {
    // The user running the test owns the file, so the owner's bits decide and the execute bit for
    // others does not help.
    EXPECT_NE(FailureTextOf([&] { Run("tool"); }), "(nothing thrown)");
  }
  ::setenv("PATH", Path("owner").c_str(), 1);
  EXPECT_EQ(Run("tool"), Completed("owner\n", "", 0));
}

// A run that times out without counting as a success logs a warning in place of the entry with
// exit code and outputs.
TEST_F(ProcessRunTest, TimeOutWithoutSuccessLogsTheWarning) {
  const std::string tool = Script("forever", "while :; do sleep 1; done");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(tool, {"x"}, 300ms, false), ProcessResult{});
  // Cut short, not run forever; generous, since a loaded machine may be slow to reap.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(Log(), Entry(kDebugHeader, "Starting process (Timeout=0.3s) '" + tool + " x'") +
                       Entry(kWarningHeader, "Timeout (0.3s) exceeded for process '" + tool + " x'"));
}

// The text "partial" printed before the limit is not handed back: the outputs are absent, and only
// the exit code 0 reports the success.
TEST_F(ProcessRunTest, TimeOutAsSuccessGivesExitCodeZeroAndLogsNothingMore) {
  const std::string tool = Script("forever", "printf 'partial'; while :; do sleep 1; done");
  EXPECT_EQ(Run(tool, {}, 300ms, true), (ProcessResult{std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(Log(), Entry(kDebugHeader, "Starting process (Timeout=0.3s) '" + tool + " '"));
}

// Zero is a real limit and does not mean "no limit", which is -1 ms; even a program that ends at
// once is reported as timed out.
TEST_F(ProcessRunTest, ZeroLimitIsAnImmediateTimeOut) {
  EXPECT_EQ(Run(Script("quick", "exit 0"), {}, 0ms, false), ProcessResult{});
}

// The script starts a second shell, which starts sleep, and each of the three ids goes into its
// own file. Ending only the direct child would leave the other two running. The inner script is in
// single quotes, so its $$ is the id of the inner shell.
TEST_F(ProcessRunTest, TimeOutKillsTheWholeProcessTree) {
  const std::string tool = Script("tree", "cd '" + directory_ +
                                              "'\n"
                                              "echo $$ > level1\n"
                                              "sh -c 'echo $$ > level2; sleep 1000 & echo $! > level3; wait' &\n"
                                              "wait\n");
  // Long enough for all three levels to start even on a loaded machine.
  EXPECT_EQ(Run(tool, {}, 4s), ProcessResult{});
  for (const char* level : {"level1", "level2", "level3"}) {
    const pid_t pid = PidFromFile(level);
    // An id of -1 means that this level never started, so the test stops before the value reaches
    // kill.
    ASSERT_GT(pid, 0) << level;
    EXPECT_TRUE(BecomesGone(pid)) << level << " " << pid;
  }
}

// The script itself ends at once, but its background part has inherited both outputs. The run goes
// on until the outputs are closed as well, so "late" and "done" are still collected.
TEST_F(ProcessRunTest, BackgroundProcessHoldingTheOutputsKeepsTheRunGoing) {
  const std::string tool = Script("leaves", "(sleep 0.3; echo late; echo done >&2) & echo early");
  EXPECT_EQ(Run(tool, {}, 10s), Completed("early\nlate\n", "done\n", 0));
}

// The background sleep keeps the outputs open, so the run reaches its limit although the script
// has long ended. The time-out kills the tree below a child that is still running, and sleep no
// longer belongs to one.
TEST_F(ProcessRunTest, BackgroundProcessSurvivesATimeOutAfterTheChildEnded) {
  const std::string tool = Script("leaves", "sleep 1000 & echo $! > '" + Path("background") + "'; echo started");
  // Long enough for the child itself to end first even on a loaded machine.
  EXPECT_EQ(Run(tool, {}, 3s), ProcessResult{});
  const pid_t background = PidFromFile("background");
  ASSERT_GT(background, 0);
  // Still running after the time-out, so the test ends it itself below; otherwise it would stay
  // for the rest of its 1000 seconds.
  EXPECT_FALSE(ProcessIsGone(background));
  ::kill(background, SIGKILL);
  EXPECT_TRUE(BecomesGone(background));
  EXPECT_EQ(Log(), Entry(kDebugHeader, "Starting process (Timeout=3s) '" + tool + " '") +
                       Entry(kWarningHeader, "Timeout (3s) exceeded for process '" + tool + " '"));
}

// The upper bound 4294967294 is 2^32 - 2. The cases take the first value outside on each side and
// two far beyond, of which INT64_MAX would overflow in careless time arithmetic. The empty log
// shows that the check comes before the start entry.
TEST_F(ProcessRunTest, LimitOutOfRangeFailsBeforeAnythingIsLogged) {
  const std::string tool = Script("quick", "exit 0");
  for (const std::chrono::milliseconds limit :
       {-2ms, std::chrono::milliseconds(-86400000), std::chrono::milliseconds(4294967295),
        std::chrono::milliseconds(INT64_MAX)}) {
    EXPECT_EQ(FailureTextOf([&] { Run(tool, {}, limit); }),
              "Vantrell.ArgumentOutOfRangeException: The time limit must be -1 ms (no limit) or from 0 to 4294967294 "
              "ms; it was " +
                  std::to_string(limit.count()) + " ms.");
  }
  EXPECT_EQ(Log(), "");
  // The bound itself is accepted. Log has already shut the facility down, so this run also needs a
  // logger that still takes calls after that.
  EXPECT_EQ(Run(tool, {}, std::chrono::milliseconds(4294967294)), Completed("", "", 0));
}

TEST_F(ProcessRunTest, ChildHoldsOnlyItsThreeStandardStreams) {
  if (!HasProc()) {
    GTEST_SKIP() << "reads /proc, which macOS does not have";
  }
  // Neither the runner's own pipes and process watches nor a descriptor this process left open
  // without close-on-exec reach the child; it holds 0, 1, 2 and what ls opens for itself.
  const int leftOpen = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leftOpen, 0);
  const ProcessResult result = Run("ls", {"-l", "/proc/self/fd"});
  ::close(leftOpen);
  ASSERT_TRUE(result.StandardOutput);
  std::istringstream lines(*result.StandardOutput);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    // The line with the total that ls prints first has no arrow and is skipped.
    if (arrow == std::string::npos) {
      continue;
    }
    // The name of the link lies between the last blank before the arrow and the arrow itself: "...
    // 09:26 12 -> pipe:[99]" gives descriptor 12 and the target "pipe:[99]".
    const size_t nameStart = line.rfind(' ', arrow - 1) + 1;
    const int descriptor = std::stoi(line.substr(nameStart, arrow - nameStart));
    const std::string target = line.substr(arrow + 4);
    ++checked;
    if (descriptor <= STDERR_FILENO) {
      EXPECT_TRUE(target.starts_with("pipe:")) << "descriptor " << descriptor << " -> " << target;
      continue;
    }
    // Looks for three kinds of leak: the helper's pipes, its watches on processes, and the
    // /dev/null that this test left open.
    EXPECT_FALSE(target.starts_with("pipe:") || target.starts_with("anon_inode:") || target == "/dev/null")
        << "descriptor " << descriptor << " -> " << target;
  }
  // Makes sure that the loop has seen at least descriptors 0, 1 and 2; if no line could be read,
  // the checks above would pass without testing anything.
  EXPECT_GE(checked, 3);
}

// The child starts in the folder the descriptor holds, even after the folder's name has moved on
// and another folder took it, and the descriptor does not reach the child.
TEST_F(ProcessRunTest, AWorkingFolderDescriptorIsWhereTheChildStarts) {
  const std::string held = Path("held");
  std::filesystem::create_directory(held);
  const int folder = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::filesystem::rename(held, Path("moved"));
  std::filesystem::create_directory(held);
  const std::string tool = Script("writer", "echo written > target; ls /proc/self/fd 2>/dev/null | wc -l >&2");
  const ProcessResult result = helper_.RunProcessAsync(tool, {}, 10s, false, folder);
  ::close(folder);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(ReadFile(Path("moved/target")), "written\n");
  EXPECT_FALSE(std::filesystem::exists(held + "/target"));
  if (HasProc()) {
    // 0, 1, 2 and the one ls opens to read the folder.
    EXPECT_EQ(result.StandardError, "4\n");
  }
}

TEST_F(ProcessRunTest, ThousandRunsLeaveNoDescriptorChildOrThread) {
  if (!HasProc()) {
    GTEST_SKIP() << "reads /proc, which macOS does not have";
  }
  const std::string quick = Script("quick", "exit 0");
  const std::string forever = Script("forever", "exec sleep 1000");
  Run(quick);  // the first run may set up lasting state (the console encoding)
  const size_t descriptors = EntryCount("/proc/self/fd");
  const size_t threads = EntryCount("/proc/self/task");
  // This list includes zombies, so a child that ended but was never waited for would show up in
  // the comparison at the end.
  const std::set<pid_t> children = ChildrenOfThisProcess();
  // Completed runs, failed starts and time-outs leave the helper by different ways, and each has
  // to give back its descriptors, threads and children.
  for (int run = 0; run < 1000; ++run) {
    ASSERT_EQ(Run("/bin/true"), Completed("", "", 0)) << run;
  }
  for (int run = 0; run < 100; ++run) {
    ASSERT_NE(FailureTextOf([&] { Run(Path("missing")); }), "(nothing thrown)");
  }
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(Run(forever, {}, 50ms, true), (ProcessResult{std::nullopt, std::nullopt, 0}));
  }
  EXPECT_EQ(EntryCount("/proc/self/fd"), descriptors);
  EXPECT_EQ(EntryCount("/proc/self/task"), threads);
  EXPECT_EQ(ChildrenOfThisProcess(), children);
}

// Runs with the stop signals' handlers installed, as a run of the tool has them.
class ProcessStopTest : public ProcessRunTest {
 protected:
  // The text of the failure that a stop raises; it carries no inner failure, so it is compared as
  // a whole.
  static constexpr const char* kStopped = "Vantrell.OperationCanceledException: The run was stopped by SIGTERM.";
  // Handles the stop signals for as long as the fixture lives, so the SIGTERM that these tests
  // send becomes a failure of the run and does not end the test program.
  const StopSignals stopSignals_;
};

TEST_F(ProcessStopTest, AStopKillsTheWholeProcessTreeAndThrows) {
  const std::string tool = Script("tree", "cd '" + directory_ +
                                              "'\n"
                                              "echo $$ > level1\n"
                                              "sh -c 'echo $$ > level2; sleep 1000 & echo $! > level3; wait' &\n"
                                              "wait\n");
  std::string failure;
  {
    // Sends the signal once level3 holds an id, the last of the three to be written, so the whole
    // tree is running when the stop arrives.
    const Testing::SignalWhen signal(SIGTERM, [this] { return !ReadFile(Path("level3")).empty(); });
    // The limit of -1 ms means none, so only the stop can end this run.
    failure = FailureTextOf([&] { Run(tool, {}, -1ms); });
  }
  EXPECT_EQ(failure, kStopped);
  for (const char* level : {"level1", "level2", "level3"}) {
    const pid_t pid = PidFromFile(level);
    ASSERT_GT(pid, 0) << level;
    EXPECT_TRUE(BecomesGone(pid)) << level << " " << pid;
  }
  // A stopped run logs neither an end nor a time-out; the start entry stands alone.
  EXPECT_EQ(Log(), Entry(kDebugHeader, "Starting process (Timeout=-0.001s) '" + tool + " '"));
}

// raise returns only after the handler has run in this thread, so the stop is already pending when
// Run is called. The check comes before the start entry, which is why the log stays empty.
TEST_F(ProcessStopTest, NoProgramStartsWhileAStopIsPending) {
  const std::string tool = Script("marker", "echo ran > '" + Path("ran") + "'");
  ::raise(SIGTERM);
  EXPECT_EQ(FailureTextOf([&] { Run(tool); }), kStopped);
  // The script would have written this file; empty text means that it never ran.
  EXPECT_EQ(ReadFile(Path("ran")), "");
  EXPECT_EQ(Log(), "");
}

TEST_F(ProcessStopTest, AShieldedRunGoesThroughAfterAStop) {
  const std::string tool = Script("slow", "sleep 0.2; echo done");
  ::raise(SIGTERM);
  // Created after the signal, so the shield has to hold back a stop that is already pending and
  // not just later ones. The script's pause leaves the stop time to take effect if it were not
  // held back.
  const StopShield shield;
  EXPECT_EQ(Run(tool), Completed("done\n", "", 0));
}

// A shielded run under way when the stop arrives, and one started after it, each get at most 3 s
// more, whatever their own limit: a stopped run's clean-up ends within the grace period.
TEST_F(ProcessStopTest, AShieldedRunGetsAtMostThreeSecondsOnceAStopHasArrived) {
  const std::string tool = Script("hangs", "touch '" + Path("started") + "'; exec sleep 60");
  const StopShield shield;
  const auto started = std::chrono::steady_clock::now();
  {
    const Testing::SignalWhen signal(SIGTERM, [this] { return std::filesystem::exists(Path("started")); });
    EXPECT_EQ(Run(tool, {}, 60s, true), (ProcessResult{std::nullopt, std::nullopt, 0}));
  }
  const auto firstEnded = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(tool, {}, 60s, true), (ProcessResult{std::nullopt, std::nullopt, 0}));
  // Each: 3 s, and up to 3 s more for the killed child's end to be reported.
  EXPECT_LT(firstEnded - started, 7s);
  EXPECT_LT(std::chrono::steady_clock::now() - firstEnded, 7s);
  EXPECT_GE(std::chrono::steady_clock::now() - firstEnded, 2900ms);
}

}  // namespace
}  // namespace Vantrell

// The logging facility from outside: log_driver writes through a real facility to its real
// standard output, which is a pipe, closed, or a pipe nobody will ever read.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

enum class Output { Pipe, Closed, Broken };

struct Outcome {
  std::string standardOutput;
  std::string standardError;
  int status = -1;
};

std::string ReadAll(int descriptor) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      close(descriptor);
      return text;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

void MakePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
}

// Runs the driver with the environment of the test, less the variables that choose colours and
// the console encoding, plus `extra`.
Outcome RunDriver(const std::vector<std::string>& args, Output output, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name != "CLICOLOR_FORCE" && name != "NO_COLOR" && name != "LC_ALL" && name != "LC_MESSAGES" &&
        name != "LANG") {
      environment.emplace_back(entry);
    }
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argvText = {VANTRELL_LOG_DRIVER};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  MakePipe(out);
  MakePipe(err);
  if (output == Output::Broken) {
    close(out[0]);
    out[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == Output::Closed) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawned));
  }
  auto standardOutput = std::async(std::launch::async, [&out] {
    return out[0] >= 0 ? ReadAll(out[0]) : std::string();
  });
  Outcome outcome;
  outcome.standardError = ReadAll(err[0]);
  outcome.standardOutput = standardOutput.get();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(LogDriver, WritesTheEntriesOfAVerboseRunByteForByteWithoutColoursOnAPipe) {
  const Outcome outcome = RunDriver({"examples"}, Output::Pipe);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.standardError, "done\n");
  EXPECT_EQ(outcome.standardOutput,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskInstallationManager[0]\n"
            "      RustDesk not installed, downloading and installing version 1.2.7\n"
            "[2025-03-14 09:27:40] dbug: Vantrell.ProcessAsyncHelper[0]\n"
            "      Process 'rm -rf, /Applications/RustDesk.app' exited with code 0.\n"
            "      STDOUT=''\n"
            "      STDERR=''\n");
}

TEST(LogDriver, ColoursTheLabelsWhenColourIsForcedOnAPipe) {
  for (const char* force : {"CLICOLOR_FORCE=1", "CLICOLOR_FORCE=TRUE"}) {
    const Outcome outcome = RunDriver({"examples"}, Output::Pipe, {force});
    EXPECT_EQ(outcome.status, 0) << force;
    EXPECT_EQ(outcome.standardOutput,
              "[2025-03-14 09:26:53] \x1b[40m\x1b[32minfo\x1b[39m\x1b[22m\x1b[49m: "
              "Vantrell.RustDeskInstallationManager[0]\n"
              "      RustDesk not installed, downloading and installing version 1.2.7\n"
              "[2025-03-14 09:27:40] \x1b[40m\x1b[37mdbug\x1b[39m\x1b[22m\x1b[49m: Vantrell.ProcessAsyncHelper[0]\n"
              "      Process 'rm -rf, /Applications/RustDesk.app' exited with code 0.\n"
              "      STDOUT=''\n"
              "      STDERR=''\n")
        << force;
  }
}

TEST(LogDriver, TheLastEntriesReachTheOutputWhenTheProgramEndsRightAfterThem) {
  constexpr int kCount = 6000;
  const Outcome outcome = RunDriver({"burst", std::to_string(kCount)}, Output::Pipe);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.standardError, "done\n");
  std::string expected = "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      entry 0\n";
  for (int n = 1; n < kCount; ++n) {
    expected += "[2025-03-14 09:27:40] info: Vantrell.App[0]\n      entry " + std::to_string(n) + "\n";
  }
  expected +=
      "[2025-03-14 09:27:40] fail: Program[0]\n"
      "      An error occurred\n"
      "      Vantrell.VantrellException: rm returned exit code 1\n";
  EXPECT_EQ(outcome.standardOutput, expected);
}

TEST(LogDriver, EntriesAfterShutDownAreWrittenByTheirCallers) {
  const Outcome outcome = RunDriver({"after-shutdown"}, Output::Pipe);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.standardOutput,
            "[2025-03-14 09:26:53] info: Vantrell.App[0]\n      before\n"
            "[2025-03-14 09:27:40] info: Vantrell.App[0]\n      after\n");
}

TEST(LogDriver, AClosedOrBrokenStandardOutputIsNoErrorForTheProgram) {
  for (const Output output : {Output::Closed, Output::Broken}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"burst", "5000"}, std::vector<std::string>{"after-shutdown"}}) {
      const Outcome outcome = RunDriver(args, output);
      EXPECT_EQ(outcome.status, 0) << args[0] << (output == Output::Closed ? " closed" : " broken");
      EXPECT_EQ(outcome.standardError, "done\n") << args[0];
    }
  }
}

TEST(LogDriver, EntriesAreWrittenInTheConsoleEncoding) {
  const std::string utf8 = RunDriver({"encoding"}, Output::Pipe).standardOutput;
  EXPECT_EQ(utf8,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      Config file /Users/zo\xC3\xAB/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n");
  const std::string latin1 = RunDriver({"encoding"}, Output::Pipe, {"LC_ALL=fr_FR.ISO-8859-1"}).standardOutput;
  EXPECT_EQ(latin1,
            "[2025-03-14 09:26:53] info: Vantrell.RustDeskConfigManager[0]\n"
            "      Config file /Users/zo\xEB/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml updated!\n");
}

}  // namespace

// The process runner against the bare system calls it is built on, measured side by side:
// - one run of /bin/true against posix_spawn + waitpid of /bin/true;
// - draining 1 GiB of child output into memory against a shell pipe of the same bytes into cat,
//   writing to /dev/null, and against a bare loop that reads the same bytes into a std::string
//   (what holding the output in memory costs by itself).
// Each pair alternates round by round; the figure is the median of the rounds.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "figure.h"
#include "launcher/logging/logging.h"
#include "process/process_async_helper.h"

extern "C" {
extern char** environ;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per call of `action`, timed over `calls` calls.
double SecondsPerCall(const std::function<void()>& action, int calls) {
  const Clock::time_point start = Clock::now();
  for (int call = 0; call < calls; ++call) {
    action();
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

void SpawnAndWait(const char* path, std::vector<char*> argv) {
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, path, nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  benchmark::DoNotOptimize(status);
}

// posix_spawn with standard output on a pipe, read 64 KiB at a time and appended to a std::string.
void ReadIntoMemory(std::vector<std::string> args, size_t expected) {
  int ends[2];
  if (pipe(ends) != 0 || fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::string bytes;
  std::vector<char> chunk(64 * 1024);
  ssize_t count = 0;
  while ((count = read(ends[0], chunk.data(), chunk.size())) > 0) {
    bytes.append(chunk.data(), static_cast<size_t>(count));
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (bytes.size() != expected) {
    std::fprintf(stderr, "the bare read got %zu bytes\n", bytes.size());
    std::exit(1);
  }
}

}  // namespace

int main() {
  Vantrell::LoggingFacility facility(Vantrell::LoggingOptions{.minimumLevel = Vantrell::LogLevel::Information,
                                                              .outputDescriptor = STDERR_FILENO,
                                                              .colours = false,
                                                              .clock = {}});
  Vantrell::ProcessAsyncHelper helper(facility.GetLogger("Vantrell.ProcessAsyncHelper"));

  {
    std::string truePath = "/bin/true";
    const auto run = [&] {
      const Vantrell::ProcessResult result = helper.RunProcessAsync(truePath, {}, 10s, false);
      if (result.ExitCode != 0) {
        std::fprintf(stderr, "/bin/true did not exit with 0\n");
        std::exit(1);
      }
    };
    const auto bare = [&] { SpawnAndWait(truePath.c_str(), {truePath.data()}); };
    SecondsPerCall(run, 50);
    SecondsPerCall(bare, 50);
    std::vector<double> runs;
    std::vector<double> floors;
    for (int round = 0; round < 15; ++round) {
      runs.push_back(SecondsPerCall(run, 100));
      floors.push_back(SecondsPerCall(bare, 100));
    }
    Vantrell::Bench::PrintFigure("process_run_true", Median(runs) * 1e6, "us", Median(floors) * 1e6);
  }

  {
    const std::string size = "1073741824";
    const auto drain = [&] {
      const Vantrell::ProcessResult result = helper.RunProcessAsync("head", {"-c", size, "/dev/zero"}, 120s, false);
      if (!result.StandardOutput || result.StandardOutput->size() != 1073741824) {
        std::fprintf(stderr, "head did not deliver 1 GiB\n");
        std::exit(1);
      }
    };
    std::string shell = "/bin/sh";
    std::string option = "-c";
    std::string pipeline = "head -c " + size + " /dev/zero | cat > /dev/null";
    const auto bare = [&] { SpawnAndWait(shell.c_str(), {shell.data(), option.data(), pipeline.data()}); };
    const auto bareIntoMemory = [&] { ReadIntoMemory({"/usr/bin/head", "-c", size, "/dev/zero"}, 1073741824); };
    std::vector<double> runs;
    std::vector<double> floors;
    std::vector<double> memoryFloors;
    for (int round = 0; round < 5; ++round) {
      runs.push_back(SecondsPerCall(drain, 1));
      floors.push_back(SecondsPerCall(bare, 1));
      memoryFloors.push_back(SecondsPerCall(bareIntoMemory, 1));
    }
    Vantrell::Bench::PrintFigure("process_drain_1gib", Median(runs) * 1e3, "ms", Median(floors) * 1e3);
    Vantrell::Bench::PrintFigure("process_drain_1gib_vs_bare_read_into_memory", Median(runs) * 1e3, "ms",
                                 Median(memoryFloors) * 1e3);
  }
  return 0;
}

// The process runner against the bare system calls it is built on, measured side by side:
// - one run of /bin/true against posix_spawn + waitpid of /bin/true;
// - draining 1 GiB of child output (the runner keeps its first 4 MiB and drops the rest) against a
//   shell pipe of the same bytes into cat, writing to /dev/null; the target is at most 1.2 times.
// Each pair alternates round by round; the figure is the median of the rounds.

#include <benchmark/benchmark.h>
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
#include "logging/logging.h"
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
      if (!result.StandardOutput || result.StandardOutput->size() != 4 * 1024 * 1024) {
        std::fprintf(stderr, "the runner did not keep the first 4 MiB of head's output\n");
        std::exit(1);
      }
    };
    std::string shell = "/bin/sh";
    std::string option = "-c";
    std::string pipeline = "head -c " + size + " /dev/zero | cat > /dev/null";
    const auto bare = [&] { SpawnAndWait(shell.c_str(), {shell.data(), option.data(), pipeline.data()}); };
    std::vector<double> runs;
    std::vector<double> floors;
    for (int round = 0; round < 5; ++round) {
      runs.push_back(SecondsPerCall(drain, 1));
      floors.push_back(SecondsPerCall(bare, 1));
    }
    Vantrell::Bench::PrintFigure("process_drain_1gib_vs_cat", Median(runs) * 1e3, "ms", Median(floors) * 1e3);
  }
  return 0;
}

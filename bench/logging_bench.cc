// The logging facility's costs against writing the same finished entry text with fwrite:
// a call that its level drops, rendering one Information entry, one whole Information call, and
// 1,000,000 entries through the queue to /dev/null.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_settings.h"
#include "figure.h"
#include "logging/log_entry.h"
#include "logging/log_template.h"
#include "logging/logging.h"

namespace {

using Vantrell::LoggingFacility;
using Vantrell::LoggingOptions;
using Vantrell::LogLevel;
using Vantrell::LogValue;

constexpr long kQueueEntries = 1'000'000;
constexpr const char* kTemplate = "Starting process (Timeout={Timeout}s) '{FileName} {Args}'";
const std::string kFileName = "/usr/bin/hdiutil";
const std::vector<std::string> kArgs = {
    "attach", "-nobrowse", "-mountpoint", "/Volumes/RustDesk",
    std::string("/tmp/rustdesk-") + Vantrell::BuildSettings::kRustDeskVersion + "-aarch64.dmg"};

// The finished text of the entry every benchmark logs.
const std::string& EntryText() {
  // Rendered once, on the first call, so the timestamp inside is fixed and both fwrite floors
  // write identical bytes. The floors call this before their timed loops, which keeps the
  // rendering out of their figures.
  static const std::string text = [] {
    const LogValue args[] = {10.0, kFileName, kArgs};
    std::string message;
    Vantrell::AppendMessage(message, kTemplate, args);
    std::string entry;
    Vantrell::AppendEntry(entry, LogLevel::Information, "Vantrell.ProcessAsyncHelper", std::chrono::system_clock::now(),
                          message, nullptr, false);
    return entry;
  }();
  return text;
}

int OpenDevNull() {
  const int descriptor = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw std::runtime_error("cannot open /dev/null");
  }
  return descriptor;
}

LoggingOptions Options(LogLevel minimumLevel, int descriptor) {
  LoggingOptions options;
  options.minimumLevel = minimumLevel;
  options.outputDescriptor = descriptor;
  options.colours = false;
  return options;
}

std::FILE* OpenDevNullStream() {
  std::FILE* stream = std::fopen("/dev/null", "w");
  if (stream == nullptr) {
    throw std::runtime_error("cannot open /dev/null");
  }
  return stream;
}

void FloorBufferedFwrite(benchmark::State& state) {
  std::FILE* stream = OpenDevNullStream();
  const std::string& text = EntryText();
  for (auto _ : state) {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
  std::fclose(stream);
}
BENCHMARK(FloorBufferedFwrite);

void DroppedDebugCall(benchmark::State& state) {
  const int devNull = OpenDevNull();
  {
    // The enclosing block destroys the facility before devNull is closed, so the facility never
    // outlives its descriptor.
    LoggingFacility facility(Options(LogLevel::Information, devNull));
    Vantrell::Logger logger = facility.GetLogger("Vantrell.ProcessAsyncHelper");
    for (auto _ : state) {
      // As if another step might have changed the logger: its level is read on every call.
      benchmark::DoNotOptimize(logger);
      // The argument list is built before the call can look at the level, so its cost is part of
      // the figure even though the entry is dropped.
      logger.LogDebug(kTemplate, {10.0, kFileName, kArgs});
    }
  }
  close(devNull);
}
BENCHMARK(DroppedDebugCall);

// What a caller does for an entry before it queues it, in buffers that it keeps, as callers do.
void RenderInformationEntry(benchmark::State& state) {
  std::string message;
  std::string entry;
  for (auto _ : state) {
    const LogValue args[] = {10.0, kFileName, kArgs};
    // Emptied so that each iteration starts from the same state; clear leaves the capacity in
    // place, so later iterations need not allocate again.
    message.clear();
    entry.clear();
    Vantrell::AppendMessage(message, kTemplate, args);
    Vantrell::AppendEntry(entry, LogLevel::Information, "Vantrell.ProcessAsyncHelper", std::chrono::system_clock::now(),
                          message, nullptr, false);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(RenderInformationEntry);

void InformationCall(benchmark::State& state) {
  const int devNull = OpenDevNull();
  {
    LoggingFacility facility(Options(LogLevel::Information, devNull));
    const Vantrell::Logger logger = facility.GetLogger("Vantrell.ProcessAsyncHelper");
    for (auto _ : state) {
      // Only the calls are timed: the facility is destroyed after the loop, when the timer has
      // stopped.
      logger.LogInformation(kTemplate, {10.0, kFileName, kArgs});
    }
  }
  close(devNull);
}
BENCHMARK(InformationCall);

// Standard output itself is pointed at /dev/null, so entries take the console's path.
void QueueMillionEntries(benchmark::State& state) {
  const int devNull = OpenDevNull();
  // Keeps the real standard output reachable, because the dup2 below replaces what descriptor 1
  // refers to.
  const int savedOutput = dup(STDOUT_FILENO);
  dup2(devNull, STDOUT_FILENO);
  for (auto _ : state) {
    // Built inside the iteration, so setting up the facility is timed together with its entries.
    LoggingFacility facility(Options(LogLevel::Information, STDOUT_FILENO));
    const Vantrell::Logger logger = facility.GetLogger("Vantrell.ProcessAsyncHelper");
    for (long n = 0; n < kQueueEntries; ++n) {
      logger.LogInformation(kTemplate, {10.0, kFileName, kArgs});
    }
    // Still inside the timed iteration, so the time that shutting down takes counts towards the
    // million entries.
    facility.ShutDown(std::chrono::minutes(1));
  }
  // Comes after the last facility is destroyed, and is needed because PrintFigure later prints to
  // standard output.
  dup2(savedOutput, STDOUT_FILENO);
  close(savedOutput);
  close(devNull);
}
// One iteration is already a million entries, and the three repetitions give Collector a fastest
// one to keep. Real time is measured because the calling thread's CPU time would leave out waiting
// and work done on other threads.
BENCHMARK(QueueMillionEntries)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same million entries, each written whole and flushed as the writer does, then buffered.
void FloorMillionFwrites(benchmark::State& state) {
  const bool flushEach = state.range(0) != 0;
  std::FILE* stream = OpenDevNullStream();
  const std::string& text = EntryText();
  for (auto _ : state) {
    for (long n = 0; n < kQueueEntries; ++n) {
      std::fwrite(text.data(), 1, text.size(), stream);
      // Flushing here hands each entry to the kernel on its own; without it, stdio gathers many
      // entries into one write.
      if (flushEach) {
        std::fflush(stream);
      }
    }
    // Counts the last, partly filled buffer in the timed iteration.
    std::fflush(stream);
  }
  std::fclose(stream);
}
// The argument becomes part of the name that main looks up: /1 flushes each entry, /0 buffers.
BENCHMARK(FloorMillionFwrites)->Arg(1)->Arg(0)->Iterations(1)->Repetitions(3)->UseRealTime();

// Keeps the fastest repetition of each benchmark, in nanoseconds per iteration; the usual table
// goes to standard error so that standard output holds the figures alone.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : benchmark::ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as the standard deviation;
      // taking one of those for a time would spoil the minimum.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      // The adjusted time is per iteration in the run's own unit: 250 in milliseconds becomes 250
      // * 1e9 / 1e3 = 250,000,000 ns.
      const double nanoseconds = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                 benchmark::GetTimeUnitMultiplier(run.time_unit);
      // Built from function and arguments alone, as in FloorMillionFwrites/1, because the full
      // name also carries suffixes for iterations, repetitions and real time.
      const std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      auto [entry, added] = fastest_.emplace(name, nanoseconds);
      if (!added) {
        entry->second = std::min(entry->second, nanoseconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // A benchmark that did not run, for example one left out by a filter flag, gives NaN, which
  // carries through into the printed figure and ratio.
  double Nanoseconds(const std::string& name) const {
    const auto found = fastest_.find(name);
    return found == fastest_.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
  }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  using Vantrell::Bench::PrintFigure;
  const double fwriteOne = collector.Nanoseconds("FloorBufferedFwrite");
  PrintFigure("logging_dropped_debug_call", collector.Nanoseconds("DroppedDebugCall"), "ns", fwriteOne);
  PrintFigure("logging_render_information_entry", collector.Nanoseconds("RenderInformationEntry"), "ns", fwriteOne);
  PrintFigure("logging_information_call", collector.Nanoseconds("InformationCall"), "ns", fwriteOne);
  // One iteration covers all the entries, so 500,000,000 ns would give 500 ns per entry.
  const double queue = collector.Nanoseconds("QueueMillionEntries") / kQueueEntries;
  PrintFigure("logging_queue_1m_entries_per_entry", queue, "ns",
              collector.Nanoseconds("FloorMillionFwrites/1") / kQueueEntries);
  PrintFigure("logging_queue_1m_entries_per_entry_vs_buffered_fwrite", queue, "ns",
              collector.Nanoseconds("FloorMillionFwrites/0") / kQueueEntries);
  return 0;
}

#include "process/process_async_helper.h"

#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "console/console.h"
#include "process/child.h"
#include "process/child_watch.h"
#include "process/descriptor.h"
#include "process/output_buffer.h"
#include "process/output_hints.h"
#include "process/program_lookup.h"
#include "process/spawn.h"
#include "process/start_failure.h"
#include "process/wait_loop.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kStartingTemplate = "Starting process (Timeout={Timeout}s) '{FileName} {Args}'";
constexpr std::string_view kExitedTemplate =
    "Process '{FileName} {Args}' exited with code {ExitCode}.\nSTDOUT='{Stdout}'\nSTDERR='{Stderr}'";
constexpr std::string_view kDroppedTemplate =
    "Process '{FileName} {Args}' printed more to {Stream} than is kept: {Kept} bytes kept, {Dropped} bytes read "
    "and dropped";
constexpr std::string_view kTimeoutTemplate = "Timeout ({Timeout}s) exceeded for process '{FileName} {Args}'";

constexpr milliseconds kNoLimit{-1};
// The first limit a one-shot timer cannot hold: 2^32 - 1 ms.
constexpr milliseconds::rep kLimitEnd = 4294967295;

void CheckTimeout(milliseconds timeout) {
  if (timeout < kNoLimit || timeout.count() >= kLimitEnd) {
    throw Failure(FailureType::kArgumentOutOfRangeException,
                  "The time limit must be -1 ms (no limit) or from 0 to 4294967294 ms; it was " +
                      std::to_string(timeout.count()) + " ms.");
  }
}

}  // namespace

ProcessAsyncHelper::ProcessAsyncHelper(Logger logger) : logger_(std::move(logger)) {}

ProcessResult ProcessAsyncHelper::RunProcessAsync(const std::string& fileName, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess,
                                                  int workingFolder) {
  CheckTimeout(timeout);
  // After a stop no tool starts, but for the clean-ups under a StopShield.
  ThrowIfStopped();
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout != kNoLimit) {
    deadline = start + timeout;
  }
  const double seconds = std::chrono::duration<double>(timeout).count();
  logger_.LogDebug(kStartingTemplate, {seconds, fileName, args});

  const std::string path = ProgramPath(fileName);
  Output standardOutput;
  Output standardError;
  pid_t id = -1;
  {
    Pipe input;
    Pipe output;
    Pipe errorOutput;
    try {
      input = CreatePipe();
      output = CreatePipe();
      errorOutput = CreatePipe();
    } catch (const std::system_error& error) {
      ThrowSystemStartFailure(fileName, error.code().value(), path);
    }
    WidenPipe(output.readEnd.Get());
    WidenPipe(errorOutput.readEnd.Get());
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(fileName.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int error =
        Spawn(path, argv, input.readEnd.Get(), output.writeEnd.Get(), errorOutput.writeEnd.Get(), id, workingFolder);
    if (error != 0) {
      ThrowSystemStartFailure(fileName, error, path);
    }
    // Leaving this block closes the child's ends here and standard input at once, unwritten.
    standardOutput.pipe = std::move(output.readEnd);
    standardError.pipe = std::move(errorOutput.readEnd);
  }
  UniqueFd endWatch;
  try {
    endWatch = WatchChildEnd(id);
  } catch (...) {
    KillProcessTree(id);
    while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  Child child(id, std::move(endWatch));

  const RunEnd end = WaitForRun(child, standardOutput, standardError, deadline, fileName);
  if (end == RunEnd::Completed) {
    ProcessResult result;
    result.ExitCode = child.ExitCode();
    const std::size_t keptOutput = standardOutput.bytes.size();
    const std::size_t keptError = standardError.bytes.size();
    result.StandardOutput = DecodeOwnedFromConsole(std::move(standardOutput.bytes));
    result.StandardError = DecodeOwnedFromConsole(std::move(standardError.bytes));
    result.StandardErrorTail = DecodeOwnedFromConsole(std::move(standardError.tail));
    if (logger_.IsEnabled(LogLevel::Debug)) {
      // Cleaned for the log only: callers parse the result as the program wrote it.
      logger_.LogDebug(kExitedTemplate,
                       {fileName, args, *result.ExitCode, WithoutTerminalControls(*result.StandardOutput),
                        WithoutTerminalControls(*result.StandardError)});
      if (standardOutput.dropped != 0) {
        logger_.LogDebug(kDroppedTemplate, {fileName, args, "standard output", keptOutput, standardOutput.dropped});
      }
      if (standardError.dropped != 0) {
        logger_.LogDebug(kDroppedTemplate, {fileName, args, "standard error", keptError, standardError.dropped});
      }
    }
    return result;
  }

  if (!child.EndReported()) {
    KillProcessTree(child.Id());
  }
  standardOutput = {};
  standardError = {};
  if (!child.WaitForEnd(Clock::now() + kEndWaitAfterKill)) {
    child.GiveUp();
  }
  if (end == RunEnd::Stopped) {
    throw StopFailure(StopSignal());
  }
  if (timeoutCountsAsSuccess) {
    return ProcessResult{std::nullopt, std::nullopt, 0};
  }
  logger_.LogWarning(kTimeoutTemplate, {seconds, fileName, args});
  return ProcessResult{};
}

}  // namespace Vantrell

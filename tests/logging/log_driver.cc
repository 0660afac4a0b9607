// Logs through a real logging facility to the real standard output, for tests that look at the
// program from outside. The facility lives in main and is destroyed right before the process ends,
// as in a run. "done" on standard error says that no log call raised anything.
//
//   log_driver examples         the two entries of a verbose run, at 2025-03-14 09:26:53 and 09:27:40
//   log_driver burst COUNT      COUNT Information entries and an Error entry, then the end at once
//   log_driver after-shutdown   entries before and after shutting the facility down
//   log_driver encoding         an entry with a path that is not plain ASCII

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "logging/logging.h"

namespace {

using Vantrell::LoggingFacility;
using Vantrell::LoggingOptions;
using Vantrell::LogLevel;

std::chrono::system_clock::time_point LocalTime(int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = 2025 - 1900;
  fields.tm_mon = 2;
  fields.tm_mday = 14;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

// The first call is at 09:26:53, every later one at 09:27:40.
LoggingOptions Options(LogLevel minimumLevel) {
  LoggingOptions options;
  options.minimumLevel = minimumLevel;
  auto first = std::make_shared<bool>(true);
  options.clock = [first] {
    const bool isFirst = *first;
    *first = false;
    return isFirst ? LocalTime(9, 26, 53) : LocalTime(9, 27, 40);
  };
  return options;
}

int Run(std::string_view scenario, const char* argument) {
  if (scenario == "examples") {
    LoggingFacility facility(Options(LogLevel::Debug));
    facility.GetLogger("Vantrell.RustDeskInstallationManager")
        .LogInformation("RustDesk not installed, downloading and installing version {Version}", {"1.2.7"});
    const std::vector<std::string> args = {"-rf", "/Applications/RustDesk.app"};
    facility.GetLogger("Vantrell.ProcessAsyncHelper")
        .LogDebug("Process '{FileName} {Args}' exited with code {ExitCode}.\nSTDOUT='{Stdout}'\nSTDERR='{Stderr}'",
                  {"rm", args, 0, "", ""});
    return 0;
  }
  if (scenario == "burst" && argument != nullptr) {
    const long count = std::strtol(argument, nullptr, 10);
    LoggingFacility facility(Options(LogLevel::Information));
    const Vantrell::Logger logger = facility.GetLogger("Vantrell.App");
    for (long n = 0; n < count; ++n) {
      logger.LogInformation("entry {Number}", {n});
    }
    facility.GetLogger("Program").LogError(
        std::make_exception_ptr(Vantrell::Failure("Vantrell.VantrellException", "rm returned exit code 1")),
        "An error occurred");
    return 0;
  }
  if (scenario == "after-shutdown") {
    LoggingFacility facility(Options(LogLevel::Information));
    const Vantrell::Logger logger = facility.GetLogger("Vantrell.App");
    logger.LogInformation("before");
    facility.ShutDown();
    logger.LogInformation("after");
    return 0;
  }
  if (scenario == "encoding") {
    LoggingFacility facility(Options(LogLevel::Information));
    facility.GetLogger("Vantrell.RustDeskConfigManager")
        .LogInformation("Config file {File} updated!",
                        {"/Users/zo\xC3\xAB/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml"});
    return 0;
  }
  std::fprintf(stderr, "usage: log_driver examples | burst COUNT | after-shutdown | encoding\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    return Run("", nullptr);
  }
  try {
    const int status = Run(argv[1], argc > 2 ? argv[2] : nullptr);
    if (status == 0) {
      std::fputs("done\n", stderr);
    }
    return status;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "raised: %s\n", failure.what());
    return 1;
  }
}

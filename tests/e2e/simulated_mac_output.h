#pragma once

// What the end-to-end tests read from a run in the simulated Mac: the exit status, standard output
// with its timestamps and the random parts of the installer's folder names masked (so whole entries
// compare as texts), standard error and the time taken.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/random_names.h"

namespace Vantrell::Testing {

struct RunResult {
  int status = -1;
  std::string output;  // standard output, timestamps and random names masked
  std::string errors;  // standard error
  std::chrono::duration<double> elapsed{};
};

// Replaces the "[yyyy-MM-dd HH:mm:ss] " that starts a line by "[T] ".
inline std::string MaskTimestamps(const std::string& text) {
  const std::string pattern = "[dddd-dd-dd dd:dd:dd] ";
  std::string masked;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    bool stamped = line.size() >= pattern.size();
    for (std::size_t i = 0; stamped && i < pattern.size(); ++i) {
      const char c = line[i];
      stamped = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == pattern[i];
    }
    masked += stamped ? "[T] " + line.substr(pattern.size()) : line;
    start = end;
  }
  return masked;
}

// Runs argv (argv[0] the program) to its end.
inline RunResult Spawn(const std::vector<std::string>& argv) {
  RunResult result;
  const auto started = std::chrono::steady_clock::now();
  const ChildResult child = RunChild(argv[0], {argv.begin() + 1, argv.end()});
  result.elapsed = std::chrono::steady_clock::now() - started;
  result.status = child.exitStatus.value_or(128 + child.signal);
  result.output = MaskRandomNames(MaskTimestamps(child.standardOutput));
  result.errors = child.standardError;
  return result;
}

#if VANTRELL_SIMULATED_MAC
// Runs `command` in the simulated Mac of the state folder with the simulated build of the tool,
// the Apple silicon test image and the preload that makes the machine a Mac, and its `options`.
inline RunResult RunInSimulatedMac(const std::string& state, const std::vector<std::string>& options,
                                   const std::vector<std::string>& command) {
  std::vector<std::string> argv = {std::string(VANTRELL_SOURCE_DIR) + "/scripts/simulated-mac",
                                   "--state",
                                   state,
                                   "--tool",
                                   VANTRELL_SIMULATED_BINARY_PATH,
                                   "--image",
                                   VANTRELL_TEST_IMAGE_PATH,
                                   "--preload",
                                   VANTRELL_DARWIN_UNAME_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  return Spawn(argv);
}
#endif

}  // namespace Vantrell::Testing

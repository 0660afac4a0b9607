#include "install/launchctl.h"

#include <algorithm>
#include <utility>

#include "base/vantrell_exception.h"
#include "process/tool_failure_text.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

// After a stop each call gets this limit (and at most 3 s more for a killed launchctl), so that
// putting back both jobs stays within the stop's 15 seconds.
constexpr std::chrono::milliseconds kTimeoutAfterStop{3000};

}  // namespace

Launchctl::Launchctl(ProcessAsyncHelper& runner, std::string program, std::chrono::milliseconds timeout)
    : runner_(runner), program_(std::move(program)), timeout_(timeout) {}

bool Launchctl::IsLoaded(const std::string& serviceTarget) {
  return Call({"print", serviceTarget}, {0, kLaunchctlNoSuchService}) == 0;
}

void Launchctl::Enable(const std::string& serviceTarget) { Call({"enable", serviceTarget}, {0}); }

bool Launchctl::Bootstrap(const std::string& domain, const std::string& propertyList, bool disabledIsFailure) {
  if (disabledIsFailure) {
    Call({"bootstrap", domain, propertyList}, {0});
    return true;
  }
  return Call({"bootstrap", domain, propertyList}, {0, kLaunchctlServiceDisabled}) == 0;
}

void Launchctl::Bootout(const std::string& serviceTarget) { Call({"bootout", serviceTarget}, {0}); }

int Launchctl::Call(const std::vector<std::string>& words, std::initializer_list<int> allowed) {
  const ProcessResult result =
      runner_.RunProcessAsync(program_, words, StopSignal() != 0 ? kTimeoutAfterStop : timeout_, false);
  if (result.ExitCode && std::find(allowed.begin(), allowed.end(), *result.ExitCode) != allowed.end()) {
    return *result.ExitCode;
  }
  std::string call = "launchctl";
  for (const std::string& word : words) {
    call += " " + word;
  }
  throw VantrellException(call + " failed: " + ToolFailureText(program_, result));
}

}  // namespace Vantrell

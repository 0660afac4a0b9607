#pragma once

// launchd's jobs through launchctl(1): whether a service is loaded, and its enable, bootstrap and
// bootout. launchctl runs by its absolute path through the process runner, whatever PATH holds,
// which logs a Debug entry for each call. Each call has a time limit, and a short one after a stop
// request, so that putting back a stopped job (under a StopShield) stays within the stop's time.
//
// A service target is a domain and a label, "system/com.carriez.RustDesk_service" or
// "gui/501/com.carriez.RustDesk_server". A call that fails throws a VantrellException naming the
// call, its exit status and the last line of launchctl's standard error; a stop request throws
// the StopFailure.

#include <chrono>
#include <string>
#include <string_view>

#include "process/process_async_helper.h"

namespace Vantrell {

// launchctl's exit status for a service it does not have loaded ("Could not find specified
// service"), and for a bootstrap of a service that is disabled ("Service is disabled").
inline constexpr int kLaunchctlNoSuchService = 113;
inline constexpr int kLaunchctlServiceDisabled = 119;

class Launchctl {
 public:
  Launchctl(ProcessAsyncHelper& runner, std::string program, std::chrono::milliseconds timeout);

  // "launchctl print": loaded when it answers 0, not loaded when it answers kLaunchctlNoSuchService.
  bool IsLoaded(const std::string& serviceTarget);
  void Enable(const std::string& serviceTarget);
  // Loads the property list into the domain, which starts a RunAtLoad job. False, without a
  // failure, when the caller lets a disabled service stay disabled and launchd says it is.
  bool Bootstrap(const std::string& domain, const std::string& propertyList, bool disabledIsFailure = true);
  // Unloads the service, which stops its processes.
  void Bootout(const std::string& serviceTarget);

 private:
  // The exit code of "launchctl <words>"; throws for a time-out and for any code not allowed.
  int Call(const std::vector<std::string>& words, std::initializer_list<int> allowed);

  ProcessAsyncHelper& runner_;
  std::string program_;
  std::chrono::milliseconds timeout_;
};

}  // namespace Vantrell

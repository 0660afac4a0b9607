#pragma once

// A request to stop the whole run, made by SIGTERM, SIGINT or SIGHUP and seen by everything that
// waits. The handler does only what is async-signal-safe: it keeps the first signal's number in a
// lock-free atomic and writes one byte into a non-blocking pipe. A wait either polls the pipe's
// read end beside what it waits for (StopWatchDescriptor) or waits on it alone (WaitUnlessStopped),
// and ends by throwing one StopFailure, which unwinds through the clean-ups of the step it stopped.
//
// A request is never withdrawn while the handlers are installed: every later wait ends at once.
// The clean-ups a stop unwinds through still have tools to run (a detach): while a StopShield lives
// on a thread, that thread's waits run on, under the short limits the clean-ups give them.

#include <chrono>
#include <string>

#include "base/failure.h"

namespace Vantrell {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP for as long as it lives, at most one at a
// time. A signal that was ignored when it was made stays ignored (nohup keeps a run going through a
// hang-up). Destroying it puts back the previous handlers and forgets a request.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The failure a wait throws on a stop request: `FailureType::kOperationCanceledException`,
// "The run was stopped by SIGTERM." (the signal's name), carrying the signal's number.
class StopFailure : public Failure {
 public:
  explicit StopFailure(int signal);
  int Signal() const noexcept { return signal_; }

 private:
  int signal_;
};

// "SIGTERM", "SIGINT", "SIGHUP"; any other signal as "signal N".
std::string SignalName(int signal);

// The number of the first signal that asked for a stop; 0 while none has.
int StopSignal() noexcept;

// Whether a wait on this thread must end: a stop was requested and no StopShield lives here.
bool StopPending() noexcept;

// A descriptor that poll() reports readable once a stop is pending, for a wait that watches other
// descriptors too; -1 when nothing can stop this thread's waits (no StopSignals, or a shield).
// The same descriptor whether or not a StopShield lives on this thread, so that a shielded wait
// can tell when a stop arrives; -1 before the handlers are installed. It stays readable after.
int StopArrivalDescriptor() noexcept;
int StopWatchDescriptor() noexcept;

// Throws the StopFailure when a stop is pending.
void ThrowIfStopped();

// Waits for `duration`; a stop request that is pending or arrives ends it by throwing StopFailure.
void WaitUnlessStopped(std::chrono::milliseconds duration);

// While one lives on a thread, that thread's waits are not ended by a stop request.
class StopShield {
 public:
  StopShield() noexcept;
  ~StopShield();
  StopShield(const StopShield&) = delete;
  StopShield& operator=(const StopShield&) = delete;
};

}  // namespace Vantrell

#include "process/wait_loop.h"

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <span>

#include "base/fd_io.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

// As much as a widened pipe holds (process/output_hints.h), so one read empties it.
constexpr std::size_t kReadBytes = 1024 * 1024;
// How much longer a shielded run (a clean-up after a stop) may take once a stop has arrived, so
// that a stopped run ends within the grace period that launchd and device managers give.
constexpr std::chrono::milliseconds kShieldedRunAfterStop{3000};

// A shielded run's deadline once a stop has arrived: at most kShieldedRunAfterStop from now.
void ShortenAfterStop(std::optional<Clock::time_point>& deadline) {
  const Clock::time_point bound = Clock::now() + kShieldedRunAfterStop;
  if (!deadline || *deadline > bound) {
    deadline = bound;
  }
}

}  // namespace

RunEnd WaitForRun(Child& child, Output& standardOutput, Output& standardError,
                  std::optional<Clock::time_point> deadline, const std::string& fileName) {
  // Left uninitialised: most runs touch only its first page.
  const std::unique_ptr<char[]> scratch(new char[kReadBytes]);
  const int stopWatch = StopWatchDescriptor();
  // Under a StopShield: watched until a stop arrives, which then shortens the deadline once.
  int stopArrival = stopWatch < 0 ? StopArrivalDescriptor() : -1;
  while (true) {
    if (stopArrival >= 0 && StopSignal() != 0) {
      ShortenAfterStop(deadline);
      stopArrival = -1;
    }
    // The stop request's descriptor, when there is one, goes after the `count` watched ones.
    pollfd watched[4];
    Output* owners[3];
    nfds_t count = 0;
    for (Output* output : {&standardOutput, &standardError}) {
      if (output->pipe.IsValid()) {
        watched[count] = pollfd{output->pipe.Get(), POLLIN, 0};
        owners[count++] = output;
      }
    }
    if (!child.Ended()) {
      watched[count] = pollfd{child.EndWatch(), POLLIN, 0};
      owners[count++] = nullptr;
    }
    // Tested first: a stop that came with the child's end (the terminal's interrupt reaches both)
    // is still a stop.
    if (StopPending()) {
      return RunEnd::Stopped;
    }
    if (count == 0) {
      break;
    }
    int wait = -1;
    if (deadline) {
      const Clock::time_point now = Clock::now();
      if (now >= *deadline) {
        return RunEnd::TimedOut;
      }
      wait = PollMilliseconds(*deadline - now);
    }
    nfds_t polled = count;
    if (stopWatch >= 0 || stopArrival >= 0) {
      watched[polled++] = pollfd{stopWatch >= 0 ? stopWatch : stopArrival, POLLIN, 0};
    }
    if (::poll(watched, polled, wait) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowSystemError(errno, "Waiting for the output of process '" + fileName + "'");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) {
        continue;
      }
      if (owners[i] == nullptr) {
        child.Reap();
      } else if (!ReadSome(*owners[i], std::span<char>(scratch.get(), kReadBytes), fileName)) {
        owners[i]->pipe.Reset();
      }
    }
  }
  return !deadline || Clock::now() < *deadline ? RunEnd::Completed : RunEnd::TimedOut;
}

}  // namespace Vantrell

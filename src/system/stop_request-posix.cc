#include "system/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

#include "base/failure.h"
#include "base/fd_io.h"

namespace Vantrell {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free, "the handler may touch only lock-free atomics");

std::atomic<int> requestedSignal{0};
// The pipe's ends: made by the first StopSignals and kept for the whole process, so that a handler
// still running on another thread never writes into a descriptor that was closed and reused.
std::atomic<int> pipeReadEnd{-1};
std::atomic<int> pipeWriteEnd{-1};
std::atomic<bool> installed{false};
struct sigaction previous[sizeof kStopSignals / sizeof kStopSignals[0]];
bool replaced[sizeof kStopSignals / sizeof kStopSignals[0]];

thread_local int shields = 0;

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  requestedSignal.compare_exchange_strong(none, signal);
  const char byte = 0;
  // Non-blocking: a full pipe is readable already.
  [[maybe_unused]] const ssize_t written = ::write(pipeWriteEnd.load(), &byte, 1);
  errno = savedErrno;
}

void PrepareEnd(int descriptor) {
  if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0) {
    ThrowSystemError(errno, "Cannot prepare the stop request's pipe");
  }
}

void MakePipeOnce() {
  if (pipeReadEnd.load() >= 0) {
    return;
  }
  int ends[2];
  if (::pipe(ends) != 0) {
    ThrowSystemError(errno, "Cannot make the stop request's pipe");
  }
  PrepareEnd(ends[0]);
  PrepareEnd(ends[1]);
  pipeWriteEnd.store(ends[1]);
  pipeReadEnd.store(ends[0]);
}

void Drain() {
  char bytes[256];
  while (::read(pipeReadEnd.load(), bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

StopSignals::StopSignals() {
  if (installed.exchange(true)) {
    throw Failure(FailureType::kInvalidOperationException, "The stop signals' handlers are installed already.");
  }
  try {
    MakePipeOnce();
  } catch (...) {
    installed.store(false);
    throw;
  }
  requestedSignal.store(0);
  Drain();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Other threads' system calls go on after the handler; the waits learn of it through the pipe.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) {
    sigaddset(&action.sa_mask, signal);
  }
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    replaced[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    replaced[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (replaced[i]) {
      ::sigaction(kStopSignals[i], &previous[i], nullptr);
    }
  }
  requestedSignal.store(0);
  Drain();
  installed.store(false);
}

StopFailure::StopFailure(int signal)
    : Failure(FailureType::kOperationCanceledException, "The run was stopped by " + SignalName(signal) + "."),
      signal_(signal) {}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

int StopSignal() noexcept { return requestedSignal.load(); }

bool StopPending() noexcept { return shields == 0 && requestedSignal.load() != 0; }

int StopArrivalDescriptor() noexcept { return installed.load() ? pipeReadEnd.load() : -1; }

int StopWatchDescriptor() noexcept { return shields == 0 && installed.load() ? pipeReadEnd.load() : -1; }

void ThrowIfStopped() {
  if (StopPending()) {
    throw StopFailure(requestedSignal.load());
  }
}

void WaitUnlessStopped(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); !StopPending() && now < deadline;
       now = std::chrono::steady_clock::now()) {
    const int descriptor = StopWatchDescriptor();
    if (descriptor < 0) {
      std::this_thread::sleep_until(deadline);
      break;
    }
    pollfd watched{descriptor, POLLIN, 0};
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    ::poll(&watched, 1, static_cast<int>(std::min<long long>(remaining, 60000)));
  }
  ThrowIfStopped();
}

StopShield::StopShield() noexcept { ++shields; }

StopShield::~StopShield() { --shields; }

}  // namespace Vantrell

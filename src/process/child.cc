#include "process/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/fd_io.h"
#include "process/process_list.h"

namespace Vantrell {

// Stops each process before listing its children, so it cannot start new ones unseen, then kills
// it; depth first. A process that cannot be stopped is left alone with its descendants.
void KillProcessTree(pid_t root) noexcept {
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t process = pending.back();
    pending.pop_back();
    if (process <= 0 || ::kill(process, SIGSTOP) != 0) {
      continue;
    }
    std::vector<pid_t> children;
    try {
      children = ChildProcessIds(process);
    } catch (...) {
      // Out of memory: this process is still killed, its descendants cannot be found.
    }
    ::kill(process, SIGKILL);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

int PollMilliseconds(Clock::duration remaining) {
  using std::chrono::milliseconds;
  const milliseconds::rep wait = std::chrono::ceil<milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<milliseconds::rep>(wait, 0, INT_MAX));
}

Child::~Child() {
  if (waited_ || givenUp_) {
    return;
  }
  if (!EndReported()) {
    KillProcessTree(id_);
  }
  WaitForEnd(Clock::now() + kEndWaitAfterKill);
}

void Child::Reap() noexcept {
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(id_, &status, 0);
  } while (result < 0 && errno == EINTR);
  waited_ = true;
  waitError_ = result < 0 ? errno : 0;
  status_ = status;
  endWatch_.Reset();
}

bool Child::EndReported() noexcept {
  if (!waited_ && Readable(0)) {
    Reap();
  }
  return waited_;
}

bool Child::WaitForEnd(Clock::time_point until) noexcept {
  while (!waited_) {
    const Clock::time_point now = Clock::now();
    if (now >= until) {
      return false;
    }
    if (Readable(PollMilliseconds(until - now))) {
      Reap();
    }
  }
  return true;
}

std::int32_t Child::ExitCode() const {
  if (waitError_ != 0) {
    ThrowSystemError(waitError_, "waitpid");
  }
  if (WIFSIGNALED(status_)) {
    return 128 + WTERMSIG(status_);
  }
  return WEXITSTATUS(status_);
}

bool Child::Readable(int waitMilliseconds) noexcept {
  pollfd watched{endWatch_.Get(), POLLIN, 0};
  const int ready = ::poll(&watched, 1, waitMilliseconds);
  return ready > 0;
}

}  // namespace Vantrell

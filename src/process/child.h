#pragma once

// A started child of a run, and the kill of a whole process tree.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/unique_fd.h"

namespace Vantrell {

using Clock = std::chrono::steady_clock;

// How long a run waits for a killed child to end before it goes on regardless.
inline constexpr std::chrono::milliseconds kEndWaitAfterKill{3000};

// Stops each process before listing its children, so it cannot start new ones unseen, then kills
// it; depth first. A process that cannot be stopped is left alone with its descendants.
void KillProcessTree(pid_t root) noexcept;

// The milliseconds a poll waits for `remaining`, rounded up and held within poll's range.
int PollMilliseconds(Clock::duration remaining);

// A started child, waited for exactly once. A child destroyed before that (a failing run) gets
// its tree killed, unless it has ended, and at most 3 seconds to end, so no run leaves it running.
class Child {
 public:
  Child(pid_t id, UniqueFd endWatch) noexcept : id_(id), endWatch_(std::move(endWatch)) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Id() const noexcept { return id_; }
  int EndWatch() const noexcept { return endWatch_.Get(); }
  bool Ended() const noexcept { return waited_; }

  // Waits for the child, whose end the watch has reported.
  void Reap() noexcept;

  // Whether the system has reported the child's end; waits for the child if so.
  bool EndReported() noexcept;

  // Waits until the child's end is reported or `until` has passed; true when it has ended.
  bool WaitForEnd(Clock::time_point until) noexcept;

  // After a kill that did not take in time: the run goes on without the child.
  void GiveUp() noexcept { givenUp_ = true; }

  // The exit status, or 128 plus the number of the signal that ended the child.
  std::int32_t ExitCode() const;

 private:
  bool Readable(int waitMilliseconds) noexcept;

  pid_t id_;
  UniqueFd endWatch_;
  bool waited_ = false;
  bool givenUp_ = false;
  int status_ = 0;
  int waitError_ = 0;
};

}  // namespace Vantrell

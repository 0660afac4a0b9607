#include "process/child_watch.h"

#include <fcntl.h>
#include <sys/event.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/fd_io.h"

namespace Vantrell {

// A kqueue holding one NOTE_EXIT filter for the child; the queue descriptor itself is readable,
// for poll(), once the event is pending.
UniqueFd WatchChildEnd(pid_t child) {
  UniqueFd queue(::kqueue());
  if (!queue.IsValid()) {
    ThrowSystemError(errno, "kqueue");
  }
  if (::fcntl(queue.Get(), F_SETFD, FD_CLOEXEC) != 0) {
    ThrowSystemError(errno, "fcntl(F_SETFD)");
  }
  struct kevent change {};
  change.ident = static_cast<uintptr_t>(child);
  change.filter = EVFILT_PROC;
  change.flags = EV_ADD | EV_ONESHOT;
  change.fflags = NOTE_EXIT;
  if (::kevent(queue.Get(), &change, 1, nullptr, 0, nullptr) == 0) {
    return queue;
  }
  if (errno != ESRCH) {
    ThrowSystemError(errno, "kevent(EVFILT_PROC)");
  }
  // The child has already ended: a pipe without writer is readable (at its end) at once.
  Pipe ended = CreatePipe();
  return std::move(ended.readEnd);
}

}  // namespace Vantrell

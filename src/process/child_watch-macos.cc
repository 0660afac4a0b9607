#include "process/child_watch.h"

#include <fcntl.h>
#include <sys/event.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace Vantrell {

// A kqueue holding one NOTE_EXIT filter for the child; the queue descriptor itself is readable,
// for poll(), once the event is pending.
UniqueFd WatchChildEnd(pid_t child) {
  UniqueFd queue(::kqueue());
  if (!queue.IsValid()) {
    throw std::system_error(errno, std::generic_category(), "kqueue");
  }
  if (::fcntl(queue.Get(), F_SETFD, FD_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "fcntl(F_SETFD)");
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
    throw std::system_error(errno, std::generic_category(), "kevent(EVFILT_PROC)");
  }
  // The child has already ended: a pipe without writer is readable (at its end) at once.
  Pipe ended = CreatePipe();
  return std::move(ended.readEnd);
}

}  // namespace Vantrell

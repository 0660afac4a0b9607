// Preloaded (LD_PRELOAD) into the tool in the simulated Mac to hold the writing of a client
// configuration file under way, as a slow disk would, so that a test can act in between:
// - once SIMULATED_MAC_SLOW_WRITE names a marker file, the first write into a file of a
//   com.carriez.RustDesk folder;
// - once SIMULATED_MAC_SLOW_LOCK names one, the first flock of such a file (the temporary file of
//   a replacement, before the lock is taken).
// Each makes its marker and waits (at most 30 s) until a file of the marker's name and ".go"
// appears, then goes on.

// No <fcntl.h>: its struct flock would clash with the flock below.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::atomic<bool> writeHeld{false};
std::atomic<bool> lockHeld{false};

// Also a file without a name yet (O_TMPFILE), which /proc shows in its folder as "#inode (deleted)".
bool IsInConfigurationFolder(int descriptor) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 &&
         std::string(path, static_cast<std::size_t>(length)).find("/com.carriez.RustDesk/") != std::string::npos;
}

void HoldOnce(const char* variable, std::atomic<bool>& held, int descriptor) {
  const char* marker = std::getenv(variable);
  if (marker == nullptr || held.load() || !IsInConfigurationFolder(descriptor) || held.exchange(true)) {
    return;
  }
  if (std::FILE* made = std::fopen(marker, "we"); made != nullptr) {
    std::fclose(made);
  }
  const std::string go = std::string(marker) + ".go";
  const timespec pause{0, 10000000};
  for (int attempt = 0; attempt < 3000 && ::access(go.c_str(), F_OK) != 0; ++attempt) {
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  HoldOnce("SIMULATED_MAC_SLOW_WRITE", writeHeld, descriptor);
  return real(descriptor, bytes, count);
}

extern "C" int flock(int descriptor, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  HoldOnce("SIMULATED_MAC_SLOW_LOCK", lockHeld, descriptor);
  return real(descriptor, operation);
}

// Preloaded (LD_PRELOAD) into the tool in the simulated Mac to hold a write of the client
// configuration file under way, as a slow disk would: once SIMULATED_MAC_SLOW_WRITE names a marker
// file, the first write into a file whose name holds "RustDesk2.toml" makes the marker and waits
// (at most 30 s) until a file of the marker's name and ".go" appears. A test sends its signal in
// between.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::atomic<bool> held{false};

bool IsConfigurationFile(int descriptor) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 && std::string(path, static_cast<std::size_t>(length)).find("RustDesk2.toml") != std::string::npos;
}

void HoldOnce() {
  const char* marker = std::getenv("SIMULATED_MAC_SLOW_WRITE");
  if (marker == nullptr || held.exchange(true)) {
    return;
  }
  ::close(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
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
  if (!held.load() && std::getenv("SIMULATED_MAC_SLOW_WRITE") != nullptr && IsConfigurationFile(descriptor)) {
    HoldOnce();
  }
  return real(descriptor, bytes, count);
}

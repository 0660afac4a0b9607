// Preloaded (LD_PRELOAD) into the tool in the simulated Mac for the macOS path only: uname reports
// the kernel as "Darwin" and the machine as an Apple silicon Mac's, "arm64", or as the one that
// SIMULATED_MAC_MACHINE names ("x86_64" for an Intel Mac); every other field is the real one.

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void Replace(char* field, std::size_t size, const char* value) {
  std::memset(field, 0, size);
  std::memcpy(field, value, std::min(std::strlen(value), size - 1));
}

}  // namespace

extern "C" int uname(struct utsname* name) noexcept {
  using Uname = int (*)(struct utsname*);
  static const Uname real = reinterpret_cast<Uname>(dlsym(RTLD_NEXT, "uname"));
  if (real == nullptr) {
    return -1;
  }
  const int result = real(name);
  if (result == 0) {
    const char* machine = std::getenv("SIMULATED_MAC_MACHINE");
    Replace(name->sysname, sizeof name->sysname, "Darwin");
    Replace(name->machine, sizeof name->machine, machine != nullptr && *machine != '\0' ? machine : "arm64");
  }
  return result;
}

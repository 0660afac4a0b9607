// Preloaded (LD_PRELOAD) into the tool in the simulated Mac for the macOS path only: uname reports
// the kernel as "Darwin"; every other field is the real one.

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstring>

extern "C" int uname(struct utsname* name) noexcept {
  using Uname = int (*)(struct utsname*);
  static const Uname real = reinterpret_cast<Uname>(dlsym(RTLD_NEXT, "uname"));
  if (real == nullptr) {
    return -1;
  }
  const int result = real(name);
  if (result == 0) {
    std::memset(name->sysname, 0, sizeof name->sysname);
    std::memcpy(name->sysname, "Darwin", sizeof "Darwin");
  }
  return result;
}

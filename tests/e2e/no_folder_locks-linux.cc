// Preloaded (LD_PRELOAD) into the tool in the simulated Mac to stand for a volume where folders
// cannot be locked (flock on a folder fails with ENOTSUP, as on some network volumes); files lock
// as before.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

extern "C" int flock(int descriptor, int operation) {
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = ENOTSUP;
    return -1;
  }
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  return real(descriptor, operation);
}

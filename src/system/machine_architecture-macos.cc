#include "system/machine_architecture.h"

#include <sys/sysctl.h>
#include <sys/utsname.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

// hw.optional.arm64 is 1 on Apple silicon, also inside a process translated by Rosetta, whose
// uname() says "x86_64". Intel Macs answer 0 or, before macOS 11, have no such name (ENOENT).
std::string MachineArchitecture() {
  int appleSilicon = 0;
  size_t size = sizeof appleSilicon;
  if (sysctlbyname("hw.optional.arm64", &appleSilicon, &size, nullptr, 0) == 0 && size == sizeof appleSilicon &&
      appleSilicon == 1) {
    return "aarch64";
  }
  struct utsname name {};
  if (uname(&name) != 0) {
    ThrowSystemError(errno, "Cannot read the machine's architecture");
  }
  return ArchitectureOfMachine(name.machine);
}

}  // namespace Vantrell

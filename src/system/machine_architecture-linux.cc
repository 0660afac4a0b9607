#include "system/machine_architecture.h"

#include <sys/utsname.h>

#include <cerrno>

#include "base/fd_io.h"

namespace Vantrell {

std::string MachineArchitecture() {
  struct utsname name {};
  if (uname(&name) != 0) {
    ThrowSystemError(errno, "Cannot read the machine's architecture");
  }
  return ArchitectureOfMachine(name.machine);
}

}  // namespace Vantrell

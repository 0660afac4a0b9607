/*
 * Passes the machine field that uname fills to ArchitectureOfMachine, and throws with errno when
 * uname fails.
 */
#include "install/machine_architecture.h"

#include <sys/utsname.h>

#include <cerrno>
#include <system_error>

namespace Vantrell {

std::string MachineArchitecture() {
  struct utsname name {};
  if (uname(&name) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot read the machine's architecture");
  }
  return ArchitectureOfMachine(name.machine);
}

}  // namespace Vantrell

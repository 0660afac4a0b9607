#include "system/machine_architecture.h"

namespace Vantrell {

std::string ArchitectureOfMachine(std::string_view machine) {
  if (machine == "arm64" || machine == "aarch64") {
    return "aarch64";
  }
  return std::string(machine);
}

}  // namespace Vantrell

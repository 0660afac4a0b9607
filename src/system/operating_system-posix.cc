#include "system/operating_system.h"

#include <sys/utsname.h>

#include <cstring>

namespace Vantrell {

bool IsMacOS() {
  utsname system{};
  if (uname(&system) != 0) {
    return false;
  }
  return std::strcmp(system.sysname, "Darwin") == 0;
}

}  // namespace Vantrell

#pragma once

// The architecture of the Mac's processor, by the hardware rather than by the running binary: an
// x86_64 build running under Rosetta on Apple silicon still reads "aarch64". Names follow the
// RustDesk release files: "aarch64" for Apple silicon, "x86_64" for Intel; any other machine is
// named as the system reports it.

#include <string>
#include <string_view>

namespace Vantrell {

std::string MachineArchitecture();

// The release name for a machine name as uname() reports it: "arm64" and "aarch64" are
// "aarch64"; every other name stays as it is.
std::string ArchitectureOfMachine(std::string_view machine);

}  // namespace Vantrell

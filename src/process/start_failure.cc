#include "process/start_failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "process/process_async_helper.h"

namespace Vantrell {

OperatingSystemFailure::OperatingSystemFailure(int errorNumber, const std::string& message)
    : Failure(FailureType::kOperatingSystemException, message), errorNumber_(errorNumber) {}

namespace {

std::string WorkingDirectory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

}  // namespace

[[noreturn]] void ThrowStartFailure(const std::string& fileName, std::exception_ptr cause) {
  throw Failure(FailureType::kProcessStartException,
                "Failed to start a process with file path '" + fileName +
                    "'. Target file or working directory doesn't exist, or the provided credentials are invalid.",
                std::move(cause));
}

// `shown` is the name as passed when the program was not found, the resolved path when the system
// refused to run it.
[[noreturn]] void ThrowSystemStartFailure(const std::string& fileName, int error, const std::string& shown) {
  ThrowStartFailure(fileName,
                    std::make_exception_ptr(OperatingSystemFailure(
                        error, "An error occurred trying to start process '" + shown + "' with working directory '" +
                                   WorkingDirectory() + "'. " + std::generic_category().message(error))));
}

}  // namespace Vantrell

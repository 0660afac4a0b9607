#pragma once

// The failures of a program that cannot be started (`FailureType::kProcessStartException`), wrapping
// their cause.

#include <exception>
#include <string>

#include "base/failure.h"

namespace Vantrell {

// The cause of a start failure that the operating system reported, with its error number
// (`FailureType::kOperatingSystemException`).
class OperatingSystemFailure : public Failure {
 public:
  OperatingSystemFailure(int errorNumber, const std::string& message);

  int ErrorNumber() const noexcept { return errorNumber_; }

 private:
  int errorNumber_;
};

[[noreturn]] void ThrowStartFailure(const std::string& fileName, std::exception_ptr cause);

// `shown` is the name as passed when the program was not found, the resolved path when the system
// refused to run it.
[[noreturn]] void ThrowSystemStartFailure(const std::string& fileName, int error, const std::string& shown);

}  // namespace Vantrell

#pragma once

// The failures of a program that cannot be started ("Vantrell.ProcessStartException"), wrapping
// their cause.

#include <exception>
#include <string>

namespace Vantrell {

[[noreturn]] void ThrowStartFailure(const std::string& fileName, std::exception_ptr cause);

// `shown` is the name as passed when the program was not found, the resolved path when the system
// refused to run it.
[[noreturn]] void ThrowSystemStartFailure(const std::string& fileName, int error, const std::string& shown);

}  // namespace Vantrell

#pragma once

// The failures the system raises, and the one way a caught failure becomes text.
//
// A Failure knows its full type name (one of FailureType's below) and may wrap the failure that
// caused it. FailureText lays out any caught exception: the type name, ": " and the message when
// there is one, then each wrapped failure after " ---> " and closed by the
// "--- End of inner exception stack trace ---" line. Lines are separated by single line feeds and
// not indented; stack traces are not shown.

#include <exception>
#include <stdexcept>
#include <string>

namespace Vantrell {

// The full type names of the failures this system raises, each written here once.
namespace FailureType {
inline constexpr const char* kException = "Vantrell.Exception";
inline constexpr const char* kSystemException = "Vantrell.SystemException";
inline constexpr const char* kOutOfMemoryException = "Vantrell.OutOfMemoryException";
inline constexpr const char* kVantrellException = "Vantrell.VantrellException";
inline constexpr const char* kJsonException = "Vantrell.JsonException";
inline constexpr const char* kArgumentException = "Vantrell.ArgumentException";
inline constexpr const char* kIOException = "Vantrell.IOException";
inline constexpr const char* kInvalidOperationException = "Vantrell.InvalidOperationException";
inline constexpr const char* kOperatingSystemException = "Vantrell.OperatingSystemException";
inline constexpr const char* kProcessStartException = "Vantrell.ProcessStartException";
inline constexpr const char* kArgumentOutOfRangeException = "Vantrell.ArgumentOutOfRangeException";
inline constexpr const char* kFormatException = "Vantrell.FormatException";
inline constexpr const char* kAggregateException = "Vantrell.AggregateException";
inline constexpr const char* kCryptographicException = "Vantrell.CryptographicException";
inline constexpr const char* kHttpRequestException = "Vantrell.HttpRequestException";
inline constexpr const char* kOperationCanceledException = "Vantrell.OperationCanceledException";
}  // namespace FailureType

class Failure : public std::runtime_error {
 public:
  Failure(std::string typeName, const std::string& message, std::exception_ptr inner = nullptr);

  const std::string& TypeName() const noexcept { return typeName_; }
  const std::exception_ptr& Inner() const noexcept { return inner_; }

 private:
  std::string typeName_;
  std::exception_ptr inner_;
};

std::string FailureText(const std::exception_ptr& failure);

// The full type name under which a caught exception is shown. Exceptions that are not a Failure
// get names of this system's own: a std::system_error is `FailureType::kSystemException`, anything
// else `FailureType::kException`.
std::string FailureTypeName(const std::exception_ptr& failure);

}  // namespace Vantrell

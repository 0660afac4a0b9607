#include "base/vantrell_exception.h"

namespace Vantrell {

VantrellException::VantrellException(const std::string& message) : Failure(FailureType::kVantrellException, message) {}

}  // namespace Vantrell

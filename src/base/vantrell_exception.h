#pragma once

// The system's own failure type: a tool of the installation failed, or what it left behind cannot
// be used. It carries nothing but its message and shows as `FailureType::kVantrellException`.

#include <string>

#include "base/failure.h"

namespace Vantrell {

class VantrellException : public Failure {
 public:
  explicit VantrellException(const std::string& message);
};

}  // namespace Vantrell

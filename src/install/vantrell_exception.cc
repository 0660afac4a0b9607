/*
 * Builds a Failure from a fixed type name and the message.
 */
#include "install/vantrell_exception.h"

namespace Vantrell {

VantrellException::VantrellException(const std::string& message) : Failure("Vantrell.VantrellException", message) {}

}  // namespace Vantrell

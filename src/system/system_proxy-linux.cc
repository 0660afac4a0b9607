#include "system/system_proxy.h"

namespace Vantrell {

std::optional<SystemProxy> SystemHttpsProxy() { return std::nullopt; }

}  // namespace Vantrell

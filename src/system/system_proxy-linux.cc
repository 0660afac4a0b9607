#include "system/system_proxy.h"

namespace Vantrell {

SystemProxySettings ReadSystemProxySettings() { return {}; }

}  // namespace Vantrell

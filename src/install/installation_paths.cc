#include "install/installation_paths.h"

#include "install/run_lock.h"

namespace Vantrell {

InstallationPaths::InstallationPaths(const std::string& applicationsFolder)
    : bundle(applicationsFolder + "/" + std::string(kBundleName)),
      executable(bundle + "/Contents/MacOS/RustDesk"),
      infoPlist(bundle + "/Contents/Info.plist"),
      lockFile(applicationsFolder + "/" + std::string(kRunLockFileName)) {}

}  // namespace Vantrell

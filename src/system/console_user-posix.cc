#include "system/console_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Vantrell {

std::optional<std::string> ConsoleUserName(const std::string& consoleDevice) {
  struct stat status {};
  if (::stat(consoleDevice.c_str(), &status) != 0 || status.st_uid == 0) {
    return std::nullopt;
  }
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(status.st_uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) {
      return std::nullopt;
    }
    return std::string(found->pw_name);
  }
}

}  // namespace Vantrell

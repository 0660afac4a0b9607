#include "system/accounts.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "base/failure.h"
#include "base/fd_io.h"

namespace Vantrell {

namespace {

// Runs one reentrant lookup with a buffer that grows until the entry fits.
std::optional<Account> LookUp(const std::function<int(passwd*, char*, size_t, passwd**)>& lookUp,
                              const std::string& what) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = lookUp(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Some systems answer a name or id they do not know with one of these instead of 0.
    if (found == nullptr && (error == 0 || error == ENOENT || error == ESRCH)) {
      return std::nullopt;
    }
    if (error != 0 || found == nullptr) {
      ThrowSystemError(error != 0 ? error : EIO, "Could not look up " + what + " in the account database");
    }
    return Account{
        .name = found->pw_name != nullptr ? found->pw_name : "",
        .uid = found->pw_uid,
        .gid = found->pw_gid,
        .home = found->pw_dir != nullptr ? found->pw_dir : "",
    };
  }
}

}  // namespace

std::optional<Account> AccountNamed(const std::string& name) {
  return LookUp([&name](passwd* entry, char* buffer, size_t size,
                        passwd** found) { return ::getpwnam_r(name.c_str(), entry, buffer, size, found); },
                "the account " + name);
}

std::optional<Account> AccountWithId(uid_t uid) {
  return LookUp([uid](passwd* entry, char* buffer, size_t size,
                      passwd** found) { return ::getpwuid_r(uid, entry, buffer, size, found); },
                "the user id " + std::to_string(uid));
}

UniqueFd OpenHomeFolder(const Account& account) {
  const std::string shown = "The home folder " + account.home + " of " + account.name;
  if (account.home.empty() || account.home.front() != '/') {
    throw Failure(FailureType::kIOException, shown + " is not an absolute path");
  }
  UniqueFd home(::open(account.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home.IsValid()) {
    if (errno == ENOENT) {
      return home;
    }
    if (errno == ENOTDIR) {
      throw Failure(FailureType::kIOException, shown + " is not a folder");
    }
    ThrowSystemError(errno, "Could not open " + shown);
  }
  struct stat status {};
  if (::fstat(home.Get(), &status) != 0) {
    ThrowSystemError(errno, "Could not open " + shown);
  }
  if (status.st_uid != account.uid) {
    const std::optional<Account> owner = AccountWithId(status.st_uid);
    throw Failure(FailureType::kIOException, shown + " belongs to " + (owner ? owner->name + " (uid " : "uid ") +
                                                 std::to_string(status.st_uid) + (owner ? ")" : "") + ", not to " +
                                                 account.name);
  }
  return home;
}

}  // namespace Vantrell

#include "install/run_lock.h"

#include <algorithm>

#include "base/vantrell_exception.h"
#include "system/stop_request.h"

namespace Vantrell {

namespace {

constexpr std::chrono::milliseconds kLockPollInterval{200};

}  // namespace

LockFile TakeRunLock(const Logger& logger, const std::string& lockFile, const std::string& applicationsFolder,
                     std::chrono::milliseconds limit, std::string_view outcome) {
  LockFile lock = LockFile::Open(lockFile);
  if (lock.TryTake()) {
    return lock;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  logger.LogInformation("Another run of Vantrell holds {Path}; waiting for it to finish, at most {Timeout}s",
                        {applicationsFolder, seconds});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    WaitUnlessStopped(std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(kLockPollInterval, deadline - now)));
    if (lock.TryTake()) {
      return lock;
    }
  }
  throw VantrellException("Another run still held the lock on " + applicationsFolder + " after " +
                          std::to_string(seconds) + " seconds; " + std::string(outcome));
}

}  // namespace Vantrell

#include "process/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "process/descriptor.h"

extern "C" {
extern char** environ;
}

namespace Vantrell {

namespace {

// Owns one posix_spawn settings object; it is destroyed only when its initialisation succeeded.
template <typename Settings, int (*Initialise)(Settings*), int (*Destroy)(Settings*)>
class SpawnSettings {
 public:
  SpawnSettings() : error_(Initialise(&settings_)) {}
  ~SpawnSettings() {
    if (error_ == 0) {
      Destroy(&settings_);
    }
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int InitError() const noexcept { return error_; }
  Settings* Get() noexcept { return &settings_; }

 private:
  Settings settings_{};
  int error_;
};

using SpawnFileActions =
    SpawnSettings<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSettings<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

int Spawn(const std::string& path, std::vector<char*>& argv, int input, int output, int errorOutput, pid_t& child,
          int workingFolder) {
  SpawnFileActions actions;
  if (actions.InitError() != 0) {
    return actions.InitError();
  }
  SpawnAttributes attributes;
  if (attributes.InitError() != 0) {
    return attributes.InitError();
  }
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t everySignal;
  sigfillset(&everySignal);
  sigdelset(&everySignal, SIGKILL);
  sigdelset(&everySignal, SIGSTOP);
  auto flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int error = 0;
  if ((error = ::posix_spawn_file_actions_adddup2(actions.Get(), input, STDIN_FILENO)) != 0 ||
      (error = ::posix_spawn_file_actions_adddup2(actions.Get(), output, STDOUT_FILENO)) != 0 ||
      (error = ::posix_spawn_file_actions_adddup2(actions.Get(), errorOutput, STDERR_FILENO)) != 0 ||
      // Before the closing action, which would close the folder's descriptor first.
      (workingFolder != kCurrentFolder &&
       (error = ::posix_spawn_file_actions_addfchdir_np(actions.Get(), workingFolder)) != 0) ||
      (error = CloseOtherDescriptorsInChild(actions.Get(), flags)) != 0 ||
      (error = ::posix_spawnattr_setsigmask(attributes.Get(), &noSignals)) != 0 ||
      (error = ::posix_spawnattr_setsigdefault(attributes.Get(), &everySignal)) != 0 ||
      (error = ::posix_spawnattr_setflags(attributes.Get(), flags)) != 0) {
    return error;
  }
  return ::posix_spawn(&child, path.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
}

}  // namespace Vantrell

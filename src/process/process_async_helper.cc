#include "process/process_async_helper.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "launcher/console/console.h"
#include "process/child_watch.h"
#include "process/descriptor.h"
#include "process/output_hints.h"
#include "process/process_list.h"

extern "C" {
extern char** environ;
}

namespace Vantrell {

OperatingSystemFailure::OperatingSystemFailure(int errorNumber, const std::string& message)
    : Failure("Vantrell.OperatingSystemException", message), errorNumber_(errorNumber) {}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kStartingTemplate = "Starting process (Timeout={Timeout}s) '{FileName} {Args}'";
constexpr std::string_view kExitedTemplate =
    "Process '{FileName} {Args}' exited with code {ExitCode}.\nSTDOUT='{Stdout}'\nSTDERR='{Stderr}'";
constexpr std::string_view kTimeoutTemplate = "Timeout ({Timeout}s) exceeded for process '{FileName} {Args}'";

constexpr milliseconds kNoLimit{-1};
// The first limit a one-shot timer cannot hold: 2^32 - 1 ms.
constexpr milliseconds::rep kLimitEnd = 4294967295;
// How long a run waits for a killed child to end before it goes on regardless.
constexpr milliseconds kEndWaitAfterKill{3000};

void CheckTimeout(milliseconds timeout) {
  if (timeout < kNoLimit || timeout.count() >= kLimitEnd) {
    throw Failure("Vantrell.ArgumentOutOfRangeException",
                  "The time limit must be -1 ms (no limit) or from 0 to 4294967294 ms; it was " +
                      std::to_string(timeout.count()) + " ms.");
  }
}

std::string WorkingDirectory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

[[noreturn]] void ThrowStartFailure(const std::string& fileName, std::exception_ptr cause) {
  throw Failure("Vantrell.ProcessStartException",
                "Failed to start a process with file path '" + fileName +
                    "'. Target file or working directory doesn't exist, or the provided credentials are invalid.",
                std::move(cause));
}

// `shown` is the name as passed when the program was not found, the resolved path when the system
// refused to run it.
[[noreturn]] void ThrowSystemStartFailure(const std::string& fileName, int error, const std::string& shown) {
  ThrowStartFailure(fileName, std::make_exception_ptr(OperatingSystemFailure(
                                  error, "An error occurred trying to start process '" + shown +
                                             "' with working directory '" + WorkingDirectory() + "'. " +
                                             std::generic_category().message(error))));
}

bool InFileGroup(gid_t group) {
  if (::getegid() == group) {
    return true;
  }
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int filled = ::getgroups(count, groups.data());
  return filled > 0 && std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}

// The superuser may run a file with any execute bit; everyone else needs the bit of their class.
bool EffectiveUserMayExecute(const struct stat& file) {
  const uid_t user = ::geteuid();
  if (user == 0) {
    return (file.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  }
  if (file.st_uid == user) {
    return (file.st_mode & S_IXUSR) != 0;
  }
  if (InFileGroup(file.st_gid)) {
    return (file.st_mode & S_IXGRP) != 0;
  }
  return (file.st_mode & S_IXOTH) != 0;
}

// A bare name is looked up in PATH only: empty entries are skipped, never read as ".".
std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return std::nullopt;
  }
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    if (!directory.empty()) {
      std::string candidate(directory);
      if (candidate.back() != '/') {
        candidate += '/';
      }
      candidate += name;
      struct stat file {};
      if (::stat(candidate.c_str(), &file) == 0 && !S_ISDIR(file.st_mode) && EffectiveUserMayExecute(file)) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

std::string ProgramPath(const std::string& fileName) {
  if (fileName.find('/') == std::string::npos) {
    std::optional<std::string> found = FindOnPath(fileName);
    if (!found) {
      ThrowSystemStartFailure(fileName, ENOENT, fileName);
    }
    return std::move(*found);
  }
  struct stat file {};
  if (::stat(fileName.c_str(), &file) == 0 && S_ISDIR(file.st_mode)) {
    ThrowStartFailure(fileName, std::make_exception_ptr(Failure("Vantrell.InvalidOperationException",
                                                                "The file name '" + fileName +
                                                                    "' must not name a directory.")));
  }
  return fileName;
}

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

// Starts the program with the three pipe ends as its standard streams; returns 0 or the error
// number with which the system refused. The child gets default signal dispositions and an empty
// signal mask, whatever this process has set for itself, and no other descriptor of it.
int Spawn(const std::string& path, std::vector<char*>& argv, int input, int output, int errorOutput, pid_t& child) {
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
      (error = CloseOtherDescriptorsInChild(actions.Get(), flags)) != 0 ||
      (error = ::posix_spawnattr_setsigmask(attributes.Get(), &noSignals)) != 0 ||
      (error = ::posix_spawnattr_setsigdefault(attributes.Get(), &everySignal)) != 0 ||
      (error = ::posix_spawnattr_setflags(attributes.Get(), flags)) != 0) {
    return error;
  }
  return ::posix_spawn(&child, path.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
}

// Stops each process before listing its children, so it cannot start new ones unseen, then kills
// it; depth first. A process that cannot be stopped is left alone with its descendants.
void KillProcessTree(pid_t root) noexcept {
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t process = pending.back();
    pending.pop_back();
    if (process <= 0 || ::kill(process, SIGSTOP) != 0) {
      continue;
    }
    std::vector<pid_t> children;
    try {
      children = ChildProcessIds(process);
    } catch (...) {
      // Out of memory: this process is still killed, its descendants cannot be found.
    }
    ::kill(process, SIGKILL);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

int PollMilliseconds(Clock::duration remaining) {
  const milliseconds::rep wait = std::chrono::ceil<milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<milliseconds::rep>(wait, 0, INT_MAX));
}

// A started child, waited for exactly once. A child destroyed before that (a failing run) gets
// its tree killed, unless it has ended, and at most 3 seconds to end, so no run leaves it running.
class Child {
 public:
  Child(pid_t id, UniqueFd endWatch) noexcept : id_(id), endWatch_(std::move(endWatch)) {}
  ~Child() {
    if (waited_ || givenUp_) {
      return;
    }
    if (!EndReported()) {
      KillProcessTree(id_);
    }
    WaitForEnd(Clock::now() + kEndWaitAfterKill);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Id() const noexcept { return id_; }
  int EndWatch() const noexcept { return endWatch_.Get(); }
  bool Ended() const noexcept { return waited_; }

  // Waits for the child, whose end the watch has reported.
  void Reap() noexcept {
    int status = 0;
    pid_t result = 0;
    do {
      result = ::waitpid(id_, &status, 0);
    } while (result < 0 && errno == EINTR);
    waited_ = true;
    waitError_ = result < 0 ? errno : 0;
    status_ = status;
    endWatch_.Reset();
  }

  // Whether the system has reported the child's end; waits for the child if so.
  bool EndReported() noexcept {
    if (!waited_ && Readable(0)) {
      Reap();
    }
    return waited_;
  }

  // Waits until the child's end is reported or `until` has passed; true when it has ended.
  bool WaitForEnd(Clock::time_point until) noexcept {
    while (!waited_) {
      const Clock::time_point now = Clock::now();
      if (now >= until) {
        return false;
      }
      if (Readable(PollMilliseconds(until - now))) {
        Reap();
      }
    }
    return true;
  }

  // After a kill that did not take in time: the run goes on without the child.
  void GiveUp() noexcept { givenUp_ = true; }

  // The exit status, or 128 plus the number of the signal that ended the child.
  std::int32_t ExitCode() const {
    if (waitError_ != 0) {
      throw std::system_error(waitError_, std::generic_category(), "waitpid");
    }
    if (WIFSIGNALED(status_)) {
      return 128 + WTERMSIG(status_);
    }
    return WEXITSTATUS(status_);
  }

 private:
  bool Readable(int waitMilliseconds) noexcept {
    pollfd watched{endWatch_.Get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, waitMilliseconds);
    return ready > 0;
  }

  pid_t id_;
  UniqueFd endWatch_;
  bool waited_ = false;
  bool givenUp_ = false;
  int status_ = 0;
  int waitError_ = 0;
};

struct Output {
  UniqueFd pipe;
  std::string bytes;
  // The bytes up to here are well-formed UTF-8, checked as they arrived while still in the cache,
  // so decoding a large output need not scan it all again at the end.
  size_t wellFormed = 0;
  bool malformed = false;
};

// Where the last whole UTF-8 character of `bytes` ends: before a final sequence that its lead byte
// says is unfinished. Any answer is safe: two well-formed parts make a well-formed whole, and a
// part cut inside a character merely fails its check, which costs a full decode at the end.
size_t EndOfWholeCharacters(std::string_view bytes) {
  const size_t size = bytes.size();
  for (size_t back = 1; back <= std::min<size_t>(3, size); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (byte < 0x80) {
      return size;
    }
    if (byte >= 0xC0) {
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return length > back ? size - back : size;
    }
  }
  return size;
}

// Extends the checked prefix over the newly read bytes; after the first fault it stops checking.
void CheckNewBytes(Output& output) {
  if (output.malformed) {
    return;
  }
  const std::string_view bytes = output.bytes;
  const size_t end = EndOfWholeCharacters(bytes);
  if (IsWellFormedUtf8(bytes.substr(output.wellFormed, end - output.wellFormed))) {
    output.wellFormed = end;
  } else {
    output.malformed = true;
  }
}

// Makes room for `more` bytes. The buffer grows fourfold, so a large output is copied far less
// often than with doubling; each new buffer asks for huge pages before it is first written, which
// spares a gibibyte of output some 250,000 page faults.
void Reserve(std::string& bytes, size_t more) {
  if (bytes.capacity() - bytes.size() >= more) {
    return;
  }
  std::string grown;
  grown.reserve(std::max(bytes.capacity() * 4, bytes.size() + more));
  AdviseHugePages(grown.data(), grown.capacity());
  grown.append(bytes);
  bytes.swap(grown);
}

// The least one read asks for, so the end of the stream (nothing waiting) is read too.
constexpr size_t kLeastRead = 4096;

// Reads what the pipe holds straight onto the end of the buffer; false at the end of the stream.
// Asking first how much is waiting bounds the zero-filling that resize does to bytes that the read
// then overwrites while they are in the cache.
bool ReadSome(Output& output, const std::string& fileName) {
  int waiting = 0;
  if (::ioctl(output.pipe.Get(), FIONREAD, &waiting) != 0) {
    waiting = 0;
  }
  const size_t wanted = std::max(static_cast<size_t>(std::max(waiting, 0)), kLeastRead);
  std::string& bytes = output.bytes;
  const size_t filled = bytes.size();
  Reserve(bytes, wanted);
  bytes.resize(filled + wanted);
  while (true) {
    const ssize_t count = ::read(output.pipe.Get(), bytes.data() + filled, wanted);
    if (count >= 0) {
      bytes.resize(filled + static_cast<size_t>(count));
      if (count == 0) {
        return false;
      }
      CheckNewBytes(output);
      return true;
    }
    if (errno != EINTR) {
      bytes.resize(filled);
      throw std::system_error(errno, std::generic_category(), "Reading the output of process '" + fileName + "'");
    }
  }
}

enum class RunEnd { Completed, TimedOut };

// Drains both outputs and watches for the child's end until all three have happened or the
// deadline has passed. The deadline is tested after that waiting too: a run whose last event came
// after it is a time-out.
RunEnd WaitForRun(Child& child, Output& standardOutput, Output& standardError,
                  std::optional<Clock::time_point> deadline, const std::string& fileName) {
  while (true) {
    pollfd watched[3];
    Output* owners[3];
    nfds_t count = 0;
    for (Output* output : {&standardOutput, &standardError}) {
      if (output->pipe.IsValid()) {
        watched[count] = pollfd{output->pipe.Get(), POLLIN, 0};
        owners[count++] = output;
      }
    }
    if (!child.Ended()) {
      watched[count] = pollfd{child.EndWatch(), POLLIN, 0};
      owners[count++] = nullptr;
    }
    if (count == 0) {
      break;
    }
    int wait = -1;
    if (deadline) {
      const Clock::time_point now = Clock::now();
      if (now >= *deadline) {
        return RunEnd::TimedOut;
      }
      wait = PollMilliseconds(*deadline - now);
    }
    if (::poll(watched, count, wait) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "Waiting for the output of process '" + fileName + "'");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) {
        continue;
      }
      if (owners[i] == nullptr) {
        child.Reap();
      } else if (!ReadSome(*owners[i], fileName)) {
        owners[i]->pipe.Reset();
      }
    }
  }
  return !deadline || Clock::now() < *deadline ? RunEnd::Completed : RunEnd::TimedOut;
}

}  // namespace

ProcessAsyncHelper::ProcessAsyncHelper(Logger logger) : logger_(std::move(logger)) {}

ProcessResult ProcessAsyncHelper::RunProcessAsync(const std::string& fileName, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout, bool timeoutCountsAsSuccess) {
  CheckTimeout(timeout);
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout != kNoLimit) {
    deadline = start + timeout;
  }
  const double seconds = std::chrono::duration<double>(timeout).count();
  logger_.LogDebug(kStartingTemplate, {seconds, fileName, args});

  const std::string path = ProgramPath(fileName);
  Output standardOutput;
  Output standardError;
  pid_t id = -1;
  {
    Pipe input;
    Pipe output;
    Pipe errorOutput;
    try {
      input = CreatePipe();
      output = CreatePipe();
      errorOutput = CreatePipe();
    } catch (const std::system_error& error) {
      ThrowSystemStartFailure(fileName, error.code().value(), path);
    }
    WidenPipe(output.readEnd.Get());
    WidenPipe(errorOutput.readEnd.Get());
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(fileName.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int error = Spawn(path, argv, input.readEnd.Get(), output.writeEnd.Get(), errorOutput.writeEnd.Get(), id);
    if (error != 0) {
      ThrowSystemStartFailure(fileName, error, path);
    }
    // Leaving this block closes the child's ends here and standard input at once, unwritten.
    standardOutput.pipe = std::move(output.readEnd);
    standardError.pipe = std::move(errorOutput.readEnd);
  }
  UniqueFd endWatch;
  try {
    endWatch = WatchChildEnd(id);
  } catch (...) {
    KillProcessTree(id);
    while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  Child child(id, std::move(endWatch));

  if (WaitForRun(child, standardOutput, standardError, deadline, fileName) == RunEnd::Completed) {
    ProcessResult result;
    result.ExitCode = child.ExitCode();
    result.StandardOutput = DecodeOwnedFromConsole(std::move(standardOutput.bytes), standardOutput.wellFormed);
    result.StandardError = DecodeOwnedFromConsole(std::move(standardError.bytes), standardError.wellFormed);
    if (logger_.IsEnabled(LogLevel::Debug)) {
      logger_.LogDebug(kExitedTemplate,
                       {fileName, args, *result.ExitCode, *result.StandardOutput, *result.StandardError});
    }
    return result;
  }

  if (!child.EndReported()) {
    KillProcessTree(child.Id());
  }
  standardOutput = {};
  standardError = {};
  if (!child.WaitForEnd(Clock::now() + kEndWaitAfterKill)) {
    child.GiveUp();
  }
  if (timeoutCountsAsSuccess) {
    return ProcessResult{std::nullopt, std::nullopt, 0};
  }
  logger_.LogWarning(kTimeoutTemplate, {seconds, fileName, args});
  return ProcessResult{};
}

}  // namespace Vantrell

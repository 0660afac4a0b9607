#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "process/descriptor.h"

extern char** environ;

namespace Vantrell::Testing {

namespace {

// Reads errno on entry, so call it directly after the failing call, before anything else can
// overwrite it.
[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one file descriptor, with -1 meaning none. It can be moved but not copied, so two objects
// never close the same number.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // The source is emptied before Reset runs, so even a self-move keeps its descriptor: the old
    // value is -1 by then and nothing is closed.
    Reset(std::exchange(other.descriptor_, -1));
    return *this;
  }
  ~Descriptor() { Reset(); }
  int Get() const { return descriptor_; }
  void Reset(int descriptor = -1) {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
    descriptor_ = descriptor;
  }

 private:
  int descriptor_ = -1;
};

// Returns the read end first, the same order as MakeTerminal, so RunChild can unpack either pair
// alike.
std::pair<Descriptor, Descriptor> MakePipe() {
  Pipe pipe = CreatePipe();
  return {Descriptor(pipe.readEnd.Release()), Descriptor(pipe.writeEnd.Release())};
}

// (master, slave) of a pseudo-terminal with the given width and no output processing.
std::pair<Descriptor, Descriptor> MakeTerminal(int columns) {
  Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
  if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
    ThrowSystemError("posix_openpt");
  }
  const char* name = ::ptsname(master.Get());
  if (name == nullptr) {
    ThrowSystemError("ptsname");
  }
  Descriptor slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.Get() < 0) {
    ThrowSystemError("open pseudo-terminal");
  }
  termios settings{};
  if (::tcgetattr(slave.Get(), &settings) != 0) {
    ThrowSystemError("tcgetattr");
  }
  // With OPOST cleared, a newline reaches the master as written instead of becoming a carriage
  // return and newline.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (::tcsetattr(slave.Get(), TCSANOW, &settings) != 0) {
    ThrowSystemError("tcsetattr");
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  if (::ioctl(slave.Get(), TIOCSWINSZ, &size) != 0) {
    ThrowSystemError("TIOCSWINSZ");
  }
  return {std::move(master), std::move(slave)};
}

// Copies the current environment and applies the changes in order. A change with a value replaces
// the variable; one without a value removes it.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  for (const auto& change : options.environment) {
    // The equals sign keeps the match to whole names: a change to PATH leaves an entry such as
    // PATHS=x alone.
    const std::string prefix = change.first + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.second) {
      environment.push_back(prefix + *change.second);
    }
  }
  return environment;
}

// Builds the null-terminated array that execve expects. The pointers refer into texts, which must
// outlive the result and stay unmodified.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both outputs until each end is closed (EIO on a terminal's master once the child is gone).
void ReadUntilClosed(Descriptor& output, Descriptor& error, ChildResult& result) {
  char buffer[8192];
  while (output.Get() >= 0 || error.Get() >= 0) {
    // poll ignores negative descriptors and reports no events for them, so an output that is
    // already closed simply drops out. Watching both together keeps the child from blocking on one
    // full pipe while the parent waits on the other.
    pollfd watched[2] = {{output.Get(), POLLIN, 0}, {error.Get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowSystemError("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, because a hangup may arrive alone and the read below
      // must then discover the end.
      if (watched[i].fd < 0 || watched[i].revents == 0) {
        continue;
      }
      Descriptor& source = i == 0 ? output : error;
      std::string& target = i == 0 ? result.standardOutput : result.standardError;
      const ssize_t count = ::read(source.Get(), buffer, sizeof buffer);
      if (count > 0) {
        target.append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        // End of data or a real error closes this side and moves the loop towards its end; after
        // EINTR it stays open for another round.
        source.Reset();
      }
    }
  }
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options) {
  std::vector<std::string> argumentTexts{options.programName.empty() ? program : options.programName};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(argumentTexts);
  std::vector<char*> envp = Pointers(environmentTexts);

  Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto [outputRead, outputWrite] = options.terminalColumns ? MakeTerminal(*options.terminalColumns) : MakePipe();
  auto [errorRead, errorWrite] = MakePipe();
  if (options.brokenStandardOutput) {
    outputRead.Reset();
  }

  const pid_t child = ::fork();
  if (child < 0) {
    ThrowSystemError("fork");
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int output = options.closedStandardOutput ? ::close(STDOUT_FILENO) : ::dup2(outputWrite.Get(), STDOUT_FILENO);
    if (::dup2(input.Get(), STDIN_FILENO) < 0 || output < 0 || ::dup2(errorWrite.Get(), STDERR_FILENO) < 0 ||
        (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)) {
      ::_exit(126);
    }
    if (options.account && (::setgroups(0, nullptr) != 0 || ::setgid(options.account->second) != 0 ||
                            ::setuid(options.account->first) != 0)) {
      ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  outputWrite.Reset();
  errorWrite.Reset();
  ChildResult result;
  ReadUntilClosed(outputRead, errorRead, result);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      ThrowSystemError("waitpid");
    }
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Puts each argument in brackets so that blanks and empty arguments stay visible: "a b" and ""
// give "[a b] [] ".
std::string DescribeArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += "[" + argument + "] ";
  }
  return text;
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ThrowSystemError("mkdtemp");
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Gives the owner full access again in case a test took it away, since remove_all must list and
  // modify the directory. The error_code overloads keep file system errors from throwing out of
  // the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Creates or overwrites the file and returns its full path. Folders within name must already
// exist, as none are created here.
std::string TemporaryDirectory::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  std::ofstream file(path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
  return path;
}

}  // namespace Vantrell::Testing

// Preloaded (LD_PRELOAD) into the tool in the simulated Mac to see how often it opens its settings
// file: every call that opens a file whose name is "config.json", there or not, appends the name it
// was given and a line feed to the file that SIMULATED_MAC_OPENS names. The calls seen are open and
// openat, their fortified forms, and fopen and fopen64, through which the C++ library's file
// streams open files.

// The fortified forms of the declarations would stand in the way of these definitions.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Open = int (*)(const char*, int, ...);

bool IsSettingsFile(const char* path) {
  if (path == nullptr) {
    return false;
  }
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, "config.json") == 0;
}

void Record(const char* path) {
  const char* log = std::getenv("SIMULATED_MAC_OPENS");
  if (log == nullptr || !IsSettingsFile(path)) {
    return;
  }
  static const Open realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  const int descriptor = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor >= 0) {
    const std::string line = std::string(path) + "\n";
    static_cast<void>(::write(descriptor, line.data(), line.size()));
    ::close(descriptor);
  }
}

// The mode argument, which only a call that may create a file passes.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

// Records the call, then makes it with the C library's own function of that name.
template <typename Function, typename... Arguments>
auto Counted(const char* name, const char* path, Arguments... arguments) {
  Record(path);
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name))(arguments...);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Counted<int (*)(const char*, int, mode_t)>("open", path, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Counted<int (*)(int, const char*, int, mode_t)>("openat", path, folder, path, flags, mode);
}

int __open_2(const char* path, int flags) { return Counted<int (*)(const char*, int)>("__open_2", path, path, flags); }

int __openat_2(int folder, const char* path, int flags) {
  return Counted<int (*)(int, const char*, int)>("__openat_2", path, folder, path, flags);
}

FILE* fopen(const char* path, const char* mode) {
  return Counted<FILE* (*)(const char*, const char*)>("fopen", path, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return Counted<FILE* (*)(const char*, const char*)>("fopen64", path, path, mode);
}
}

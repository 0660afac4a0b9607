#include "system/shared_library.h"

#include <dlfcn.h>

namespace Vantrell {

SharedLibrary::SharedLibrary(const char* file, const char* failureType)
    : handle_(::dlopen(file, RTLD_NOW | RTLD_LOCAL)), file_(file), failureType_(failureType) {
  if (handle_ == nullptr) {
    const char* error = ::dlerror();
    throw Failure(failureType_,
                  std::string("Could not load ") + file_ + ": " + (error != nullptr ? error : "unknown error"));
  }
}

void* SharedLibrary::SymbolIfPresent(const char* name) const { return ::dlsym(handle_, name); }

void* SharedLibrary::Symbol(const char* name) const {
  void* symbol = SymbolIfPresent(name);
  if (symbol == nullptr) {
    throw Failure(failureType_, std::string("The library ") + file_ + " has no " + name);
  }
  return symbol;
}

}  // namespace Vantrell

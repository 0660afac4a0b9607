#pragma once

// A system library loaded when it is first needed rather than when the program starts. libcurl
// brings some thirty libraries with it on Linux, and libcrypto is large: loading them at start
// would make every answer of the command line (--version, --help, an argument error) several
// times slower. A loaded library stays loaded until the process ends.

#include <string>

#include "base/failure.h"

namespace Vantrell {

class SharedLibrary {
 public:
  // Throws a Failure of type failureType naming the file when it cannot be loaded.
  SharedLibrary(const char* file, const char* failureType);

  // Throws the same kind of Failure when the library lacks the function.
  template <typename Function>
  void Resolve(const char* name, Function& function) const {
    function = reinterpret_cast<Function>(Symbol(name));
  }
  // Sets function to null when the library lacks it.
  template <typename Function>
  void ResolveIfPresent(const char* name, Function& function) const {
    function = reinterpret_cast<Function>(SymbolIfPresent(name));
  }

 private:
  void* Symbol(const char* name) const;
  void* SymbolIfPresent(const char* name) const;

  void* handle_;
  const char* file_;
  const char* failureType_;
};

}  // namespace Vantrell

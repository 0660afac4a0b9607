#include "logging/thread_name.h"

#include <pthread.h>

#include <string>

namespace Vantrell {

void NameCurrentThread(std::string_view name) {
  // MAXTHREADNAMESIZE is 64 with the terminating zero; macOS only names the calling thread.
  constexpr size_t kLongestName = 63;
  const std::string accepted(name.substr(0, kLongestName));
  pthread_setname_np(accepted.c_str());
}

}  // namespace Vantrell

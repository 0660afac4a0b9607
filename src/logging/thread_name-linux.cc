#include "logging/thread_name.h"

#include <pthread.h>

#include <string>

namespace Vantrell {

void NameCurrentThread(std::string_view name) {
  // The kernel's task name holds 16 bytes with the terminating zero.
  constexpr size_t kLongestName = 15;
  const std::string accepted(name.substr(0, kLongestName));
  pthread_setname_np(pthread_self(), accepted.c_str());
}

}  // namespace Vantrell

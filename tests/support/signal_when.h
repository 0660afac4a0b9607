#pragma once

// Test support: sends a signal to this process from a thread of its own once a condition holds
// (looked at every 10 ms, for at most 60 s), as an administrator's kill would during a step.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace Vantrell::Testing {

class SignalWhen {
 public:
  SignalWhen(int signal, std::function<bool()> ready)
      : thread_([signal, ready = std::move(ready)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!ready() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          ::kill(::getpid(), signal);
        }) {}
  ~SignalWhen() { thread_.join(); }
  SignalWhen(const SignalWhen&) = delete;
  SignalWhen& operator=(const SignalWhen&) = delete;

 private:
  std::thread thread_;
};

}  // namespace Vantrell::Testing

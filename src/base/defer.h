#pragma once

// Runs a clean-up when the scope ends, however it ends: on return and while a failure unwinds. The
// clean-up must report its own problems (a log entry); whatever it throws is dropped, so that it
// never replaces the failure that is unwinding nor ends the process.

#include <utility>

namespace Vantrell {

template <typename CleanUp>
class Defer {
 public:
  explicit Defer(CleanUp cleanUp) : cleanUp_(std::move(cleanUp)) {}
  ~Defer() {
    try {
      cleanUp_();
    } catch (...) {
    }
  }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  CleanUp cleanUp_;
};

}  // namespace Vantrell

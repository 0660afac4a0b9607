#pragma once

// File descriptors of the process runner: an owning handle, and pipes whose ends never leak into a
// child. Every pipe end is close-on-exec from the moment it exists and is numbered above the three
// standard descriptors, so mapping a pipe onto 0, 1 or 2 in a child never clobbers another end.

#include <unistd.h>

namespace Vantrell {

// Owns one descriptor and closes it when destroyed; move-only.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int descriptor) noexcept : descriptor_(descriptor) {}
  UniqueFd(UniqueFd&& other) noexcept : descriptor_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return descriptor_; }
  bool IsValid() const noexcept { return descriptor_ >= 0; }
  int Release() noexcept {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }
  void Reset(int descriptor = -1) noexcept {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
    descriptor_ = descriptor;
  }

 private:
  int descriptor_ = -1;
};

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

// Throws std::system_error when the system has no descriptor to spare.
Pipe CreatePipe();

}  // namespace Vantrell

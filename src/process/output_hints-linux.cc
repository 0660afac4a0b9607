#include "process/output_hints.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>

namespace Vantrell {

namespace {

// The most an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr int kWidePipeBytes = 1024 * 1024;

// The huge page size of x86-64 and of arm64 with 4 KiB pages. Elsewhere no 2 MiB block is a huge
// page, and the advice has no effect.
constexpr std::uintptr_t kHugePageBytes = 2 * 1024 * 1024;

// Smaller buffers fault cheaply enough, and malloc may keep them in its heap, whose memory it hands
// to other allocations later; from 32 MiB glibc maps each buffer on its own.
constexpr std::size_t kLeastAdvisedBytes = 32 * 1024 * 1024;

}  // namespace

void WidenPipe(int descriptor) noexcept { ::fcntl(descriptor, F_SETPIPE_SZ, kWidePipeBytes); }

void AdviseHugePages(char* data, std::size_t size) noexcept {
  if (size < kLeastAdvisedBytes) {
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePageBytes - 1);
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace Vantrell

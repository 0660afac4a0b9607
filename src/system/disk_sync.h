#pragma once

// Syncing a file or a folder so that it survives a power loss. On macOS fsync only hands the data to
// the drive, whose cache can still lose it; fcntl(F_FULLFSYNC) asks the drive to write its cache
// out too. Where a volume does not support that (some network and external volumes), fsync is used
// instead. On Linux fsync already flushes the drive's cache.

namespace Vantrell {

// 0 once the descriptor's file is synced, else the errno of the sync that failed.
int SyncToDisk(int descriptor) noexcept;

}  // namespace Vantrell

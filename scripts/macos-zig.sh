# Sourced by the scripts that compile or link the system for macOS with zig 0.11 on any machine
# (scripts/check-macos-build, scripts/link-macos). Expects $zig and $work; sets up zig's cache
# (ZIG_GLOBAL_CACHE_DIR when set, so that several checks share the objects zig made), the
# third-party headers the sources need and the flags every macOS compile shares.
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$work/zig-cache}"
export ZIG_LOCAL_CACHE_DIR="$ZIG_GLOBAL_CACHE_DIR"
mkdir -p "$work/include"
# Only the third-party headers the sources need; the host's libc headers must stay out of sight.
ln -sfn /usr/include/nlohmann "$work/include/nlohmann"
ln -sfn /usr/include/gtest "$work/include/gtest"
ln -sfn /usr/include/gmock "$work/include/gmock"
curl_headers=$(dirname "$(find /usr/include -name curl.h -path '*curl/curl.h' | head -n 1)")
ln -sfn "$curl_headers" "$work/include/curl"
macos_jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu)
# The oldest macOS the tool supports; zig links against that release's libSystem.
macos_minimum=11.0
# The warnings of cmake/Warnings.cmake, so the macOS branches meet the same bar as the rest.
macos_compile_flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wimplicit-fallthrough -Werror -isystem "$work/include")

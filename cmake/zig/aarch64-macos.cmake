# Compiles the tool for Apple silicon Macs with zig (scripts/macos-build).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(vantrell_zig_target aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)

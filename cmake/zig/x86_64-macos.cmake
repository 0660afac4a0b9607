# Compiles the tool for Intel Macs with zig (scripts/macos-build).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(vantrell_zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)

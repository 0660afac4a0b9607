# Warnings apply to the project's own code only, never to third-party headers.
add_library(vantrell_warnings INTERFACE)
target_compile_options(vantrell_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wimplicit-fallthrough)
if(VANTRELL_WERROR)
  target_compile_options(vantrell_warnings INTERFACE -Werror)
endif()

# What both Mac toolchain files share: zig 0.11 (VANTRELL_ZIG, fetched by scripts/setup) compiles
# for the oldest macOS the tool runs on, with zig's bundled macOS headers. This build only compiles:
# scripts/macos-build links its objects against cmake/macos-stubs. The third-party packages are
# headers here, seen through a folder that holds them alone, since the host's libc headers must
# stay out of sight.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_CXX_COMPILER ${VANTRELL_ZIG})
set(CMAKE_CXX_COMPILER_ARG1 "c++ -target ${vantrell_zig_target}.11.0")
# The source folder's path stays out of the objects (and so out of the binary).
get_filename_component(vantrell_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${vantrell_source_dir}=.")
# The compiler checks, and the build's own links of the tool and its drivers (which the test
# objects wait for), link against zig's libSystem stubs and those of cmake/macos-stubs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${vantrell_source_dir}/cmake/macos-stubs -F${vantrell_source_dir}/cmake/macos-stubs")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTRELL_ZIG)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT CMAKE_IN_TRY_COMPILE)
  set(include ${CMAKE_BINARY_DIR}/third-party/include)
  file(MAKE_DIRECTORY ${include})
  file(GLOB curl_header /usr/include/curl/curl.h /usr/include/*/curl/curl.h)
  list(GET curl_header 0 curl_header)
  get_filename_component(curl_headers ${curl_header} DIRECTORY)
  foreach(link nlohmann=/usr/include/nlohmann gtest=/usr/include/gtest gmock=/usr/include/gmock curl=${curl_headers}
               toml++=/usr/include/toml++)
    string(REPLACE "=" ";" link ${link})
    list(GET link 0 name)
    list(GET link 1 target)
    file(CREATE_LINK ${target} ${include}/${name} SYMBOLIC)
  endforeach()
  # find_package looks here before anywhere else: each package becomes its headers.
  set(packages ${CMAKE_BINARY_DIR}/CMakeFiles/pkgRedirects)
  foreach(package_targets CURL=CURL::libcurl nlohmann_json=nlohmann_json::nlohmann_json Iconv=Iconv::Iconv=iconv
                          tomlplusplus=tomlplusplus::tomlplusplus
                          GTest=GTest::gtest,GTest::gtest_main,GTest::gmock,GTest::gmock_main)
    string(REPLACE "=" ";" package_targets ${package_targets})
    list(GET package_targets 0 package)
    list(GET package_targets 1 targets)
    set(libraries "")
    list(LENGTH package_targets length)
    if(length GREATER 2)
      list(GET package_targets 2 libraries)
    endif()
    string(REPLACE "," ";" targets ${targets})
    set(content "")
    foreach(target IN LISTS targets)
      string(APPEND content "if(NOT TARGET ${target})\n"
        "  add_library(${target} INTERFACE IMPORTED)\n"
        "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include})\n"
        "  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${libraries})\n"
        "endif()\n")
    endforeach()
    string(TOLOWER ${package} lower)
    file(WRITE ${packages}/${lower}-config.cmake "${content}")
    file(WRITE ${packages}/${lower}-config-version.cmake "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  endforeach()
endif()

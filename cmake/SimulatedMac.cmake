# Builds for the simulated Mac (scripts/simulated-mac): a RustDesk test image per architecture, made
# when the build is configured, and a second build of vantrell from the same sources whose pinned
# RustDesk digests are those images'. Only the digests differ from the default build; vantrell itself
# stays untouched.

include(ExternalProject)

# vantrell_add_simulated_build(TARGET PAYLOAD_BYTES)
# In ${CMAKE_CURRENT_BINARY_DIR}/TARGET: makes rustdesk-VERSION-aarch64.dmg and
# rustdesk-VERSION-x86_64.dmg of the pinned VERSION (PAYLOAD_BYTES of payload each); the target
# TARGET builds the tool with their digests into build/src/vantrell, a build tree of its own; the
# target TARGET_darwin_uname builds libdarwin_uname.so, which the simulated Mac preloads so that the
# tool sees a Darwin kernel on an Apple silicon (or, when asked, Intel) machine. Sets TARGET_IMAGE, TARGET_IMAGE_X86_64,
# TARGET_BINARY, TARGET_PRELOAD, TARGET_SHA256 and TARGET_SHA256_X86_64 in the caller's scope.
function(vantrell_add_simulated_build target payload_bytes)
  set(make_image ${PROJECT_SOURCE_DIR}/tests/e2e/simulated-mac/make-image)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${make_image}
    ${PROJECT_SOURCE_DIR}/tests/e2e/simulated-mac/rustdesk-linux.cc ${PROJECT_SOURCE_DIR}/src/base/utf8.cc)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${target}/rustdesk-${VANTRELL_RUSTDESK_VERSION}-aarch64.dmg)
  execute_process(COMMAND ${make_image} ${image} ${payload_bytes} aarch64 ${VANTRELL_RUSTDESK_VERSION}
    COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${image} digest)
  set(image_x86_64 ${CMAKE_CURRENT_BINARY_DIR}/${target}/rustdesk-${VANTRELL_RUSTDESK_VERSION}-x86_64.dmg)
  execute_process(COMMAND ${make_image} ${image_x86_64} ${payload_bytes} x86_64 ${VANTRELL_RUSTDESK_VERSION}
    COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${image_x86_64} digest_x86_64)

  set(binary_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}/build)
  set(binary ${binary_dir}/src/vantrell)
  # The outer build runs its own jobs beside this one; together they should not swamp the machine.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR cores "(${cores} + 3) / 4")
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DVANTRELL_SANITIZE=${VANTRELL_SANITIZE}
      -DVANTRELL_WERROR=${VANTRELL_WERROR}
      -DVANTRELL_TESTS=OFF
      -DVANTRELL_RELEASE_HOST=${VANTRELL_RELEASE_HOST}
      -DVANTRELL_RUSTDESK_SHA256=${digest}
      -DVANTRELL_RUSTDESK_SHA256_X86_64=${digest_x86_64}
      -DVANTRELL_DEFAULT_SERVER=${VANTRELL_DEFAULT_SERVER}
      -DVANTRELL_DEFAULT_KEY=${VANTRELL_DEFAULT_KEY}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${binary_dir} --target vantrell --parallel ${cores}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${binary}
    INSTALL_COMMAND "")

  add_library(${target}_darwin_uname SHARED ${PROJECT_SOURCE_DIR}/tests/e2e/darwin_uname-linux.cc)
  target_link_libraries(${target}_darwin_uname PRIVATE vantrell_warnings ${CMAKE_DL_LIBS})
  # Every program of the run loads it, the shell scripts and system tools too, which carry no
  # sanitizer runtime.
  target_compile_options(${target}_darwin_uname PRIVATE -fno-sanitize=all)
  target_link_options(${target}_darwin_uname PRIVATE -fno-sanitize=all)
  set_target_properties(${target}_darwin_uname PROPERTIES
    OUTPUT_NAME darwin_uname LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})

  set(${target}_IMAGE ${image} PARENT_SCOPE)
  set(${target}_IMAGE_X86_64 ${image_x86_64} PARENT_SCOPE)
  set(${target}_BINARY ${binary} PARENT_SCOPE)
  set(${target}_PRELOAD ${CMAKE_CURRENT_BINARY_DIR}/${target}/libdarwin_uname.so PARENT_SCOPE)
  set(${target}_SHA256 ${digest} PARENT_SCOPE)
  set(${target}_SHA256_X86_64 ${digest_x86_64} PARENT_SCOPE)
endfunction()

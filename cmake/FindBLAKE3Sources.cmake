# Finds the C sources of BLAKE3 that Debian's librust-blake3-dev installs
# and defines the static library target blake3::blake3 built from them
# (portable code, runtime dispatch and the x86-64 SIMD assembly).
file(GLOB _blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
find_path(BLAKE3_SOURCE_DIR blake3.h blake3_dispatch.c PATHS ${_blake3_dirs} NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3Sources
  REQUIRED_VARS BLAKE3_SOURCE_DIR
  REASON_FAILURE_MESSAGE "the BLAKE3 C sources were not found under /usr/share/cargo/registry/blake3-*/c - install the Debian package librust-blake3-dev (scripts/setup does)")

if(BLAKE3Sources_FOUND AND NOT TARGET blake3::blake3)
  set(_blake3_src ${BLAKE3_SOURCE_DIR}/blake3.c ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
    ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    list(APPEND _blake3_src
      ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
      ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
      ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
      ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
    set(_blake3_defs)
  else()
    set(_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  endif()
  add_library(blake3_c STATIC ${_blake3_src})
  target_include_directories(blake3_c SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
  target_compile_definitions(blake3_c PRIVATE ${_blake3_defs})
  set_target_properties(blake3_c PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(blake3::blake3 ALIAS blake3_c)
endif()

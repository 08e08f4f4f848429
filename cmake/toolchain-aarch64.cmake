# Cross-build for arm64 (aarch64) Linux with Debian's cross toolchain; the libraries not
# built by scripts/build-deps come from Debian's arm64 packages installed beside the
# host's (multiarch). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT TESS_DEPS_PREFIX)
  include(${CMAKE_CURRENT_LIST_DIR}/ThirdPartyPrefix.cmake)
  tess_third_party_prefix(static-arm64 TESS_DEPS_PREFIX)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESS_DEPS_PREFIX)

# The prefix first, then the arm64 multiarch folders (CMAKE_LIBRARY_ARCHITECTURE).
list(PREPEND CMAKE_PREFIX_PATH ${TESS_DEPS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR}
    "${TESS_DEPS_PREFIX}/lib/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)

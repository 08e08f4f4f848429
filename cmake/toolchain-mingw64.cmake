# Cross-build for 64-bit Windows with Debian's MinGW-w64 (GCC 12 with posix threads:
# std::thread, std::jthread and std::mutex need them). Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The third-party prefix of scripts/build-deps windows; the script itself sets it while
# it fills a new one.
if(NOT TESS_DEPS_PREFIX)
  include(${CMAKE_CURRENT_LIST_DIR}/ThirdPartyPrefix.cmake)
  tess_third_party_prefix(windows TESS_DEPS_PREFIX)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESS_DEPS_PREFIX)

# Libraries and headers from the prefix only, never the host's; tools from the host.
set(CMAKE_FIND_ROOT_PATH ${TESS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${TESS_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# scripts/build-deps sets none: the libraries must build without running a program.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
endif()

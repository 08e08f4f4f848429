# tess_area(<name> [DEPS targets...] [PRIVATE_DEPS targets...] [PCH headers...])
# One folder is one static library, tess_<name>, built from its *.cpp files; the
# *_test.cpp files beside them form tess_<name>_test, registered with CTest. With
# TESS_PCH the PCH headers (those most of the area's units read) are precompiled for
# both, and GoogleTest's header for the tests.
function(tess_area name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # One implementation per system, chosen here rather than by #ifdef in callers:
  # name_posix.cpp and name_win32.cpp (and their _test.cpp) beside the shared name.h.
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(tests ${srcs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(WIN32)
    list(REMOVE_ITEM A_TEST_DEPS tess_localplatform)
    # The local platform and the test registry are Linux programs (the Windows build
    # meets them end to end, from tess.exe under wine); tests that start them in
    # process, or reach for POSIX headers to set up a case, build on Linux only.
    # Each is named with its reason.
    foreach(t IN LISTS tests)
      file(STRINGS ${t} linuxOnly REGEX "fake_docker|#include [<\"](localplatform/|registry/test_registry|cli/follow/follow_fixture_test\\.h|sys/|spawn\\.h|grp\\.h|pwd\\.h|termios\\.h|poll\\.h|fcntl\\.h)|[^a-z_:](setenv|unsetenv|mkdtemp)\\(|::(setenv|unsetenv|mkdtemp)\\(")
      if(linuxOnly)
        list(REMOVE_ITEM tests ${t})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${t})
        string(JOIN " " all ${linuxOnly})
        if(all MATCHES "localplatform/|follow_fixture")
          set(why "uses the local platform, a Linux program")
        elseif(all MATCHES "registry/")
          set(why "starts the test registry")
        elseif(all MATCHES "fake_docker")
          set(why "runs the fake docker command, a shell script")
        else()
          string(REGEX MATCH "[a-z_/]+\\.h|[a-z]+\\(" why "${all}")
          string(REPLACE "(" "" why "${why}")
          set(why "sets up its cases with POSIX calls (${why})")
        endif()
        message(STATUS "Linux only: ${rel}: ${why}")
      endif()
    endforeach()
  endif()
  if(NOT srcs)
    # An area whose sources have not been written yet still links.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/empty_area.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(tess_${name} STATIC ${srcs})
  target_include_directories(tess_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tess_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(TESS_PCH AND A_PCH)
    target_precompile_headers(tess_${name} PRIVATE ${A_PCH})
  endif()
  if(tests AND TESS_BUILD_TESTS)
    add_executable(tess_${name}_test ${tests})
    target_link_libraries(tess_${name}_test PRIVATE tess_${name} ${A_PRIVATE_DEPS} ${A_TEST_DEPS}
                          GTest::gtest_main GTest::gmock)
    # Test support shared by every area (tests/support/).
    target_include_directories(tess_${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(TESS_PCH)
      target_precompile_headers(tess_${name}_test PRIVATE <gtest/gtest.h> ${A_PCH})
    endif()
    target_compile_definitions(tess_${name}_test PRIVATE
                               TESS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               TESS_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(tess_${name}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                         PROPERTIES ENVIRONMENT "TESS_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()

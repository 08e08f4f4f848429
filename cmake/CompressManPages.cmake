# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged package: Debian ships manual
# pages compressed with gzip -9n, so that the same page gives the same bytes.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${page} failed: ${failed}")
  endif()
endforeach()

# Runs at build time (cmake -P): the completion scripts and manual pages, written by
# the freshly built binary from its own command tree.
#   -DTESS=<binary> -DOUT=<directory> [-DRUN=<emulator of a cross-built binary>]
unset(ENV{TESS_ENDPOINT})  # help texts show the built-in endpoint, not the builder's
file(REMOVE_RECURSE ${OUT}/completions ${OUT}/man)
file(MAKE_DIRECTORY ${OUT}/completions ${OUT}/man/man1)
foreach(shell_file bash:tess.bash zsh:_tess fish:tess.fish)
  string(REPLACE ":" ";" pair ${shell_file})
  list(GET pair 0 shell)
  list(GET pair 1 file)
  execute_process(COMMAND ${RUN} ${TESS} completion ${shell} OUTPUT_FILE ${OUT}/completions/${file}
                  WORKING_DIRECTORY ${OUT} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tess completion ${shell} failed: ${failed}")
  endif()
endforeach()
execute_process(COMMAND ${RUN} ${TESS} manpages ${OUT}/man/man1 WORKING_DIRECTORY ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "tess manpages failed: ${failed}")
endif()
file(TOUCH ${OUT}/generated.stamp)

# Where scripts/build-deps keeps the third-party libraries of a target: the current
# build sits behind a link named after the target in the cache, outside the clone.
function(tess_third_party_prefix target out)
  if(NOT "$ENV{TESS_DEPS_CACHE}" STREQUAL "")
    set(cache "$ENV{TESS_DEPS_CACHE}")
  else()
    set(cache "$ENV{HOME}/.cache/tess-deps")
  endif()
  set(${out} "${cache}/${target}" PARENT_SCOPE)
endfunction()

# Installation and packages: the tess binary, its bash, zsh and fish completions and
# its manual pages (both written at build time by the binary itself, so they always
# match its command tree), and a Debian package through CPack (`cpack -G DEB`).
include(GNUInstallDirs)

set(TESS_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
add_custom_command(
  OUTPUT ${TESS_DOCS_DIR}/generated.stamp
  COMMAND ${CMAKE_COMMAND} -DTESS=$<TARGET_FILE:tess> "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR}" -DOUT=${TESS_DOCS_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/GenerateDocs.cmake
  DEPENDS tess ${PROJECT_SOURCE_DIR}/cmake/GenerateDocs.cmake
  COMMENT "Writing shell completions and manual pages"
  VERBATIM)
# A cross-built tess runs here through its emulator (qemu-user for arm64, whose release
# archive carries them too); the Windows zip has neither completions nor manual pages.
if(NOT CMAKE_CROSSCOMPILING OR (CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32))
  add_custom_target(tess_docs ALL DEPENDS ${TESS_DOCS_DIR}/generated.stamp)
endif()

install(TARGETS tess RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TESS_DOCS_DIR}/completions/tess.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tess)
install(FILES ${TESS_DOCS_DIR}/completions/tess.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# zsh looks in site-functions under /usr/local, but Debian's zsh reads vendor
# packages' completions from vendor-completions under /usr. The prefix is only
# known at install time (CPack installs into a staging copy of /usr).
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(tess_zsh_dir share/zsh/vendor-completions)
  else()
    set(tess_zsh_dir share/zsh/site-functions)
  endif()
  file(INSTALL \"${TESS_DOCS_DIR}/completions/_tess\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${tess_zsh_dir}\")
")
install(DIRECTORY ${TESS_DOCS_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tess)

# Debian versions sort "~" before anything, so a snapshot of 0.1.80 precedes the
# 0.1.80 release as it does for self-update; an unstamped build is 0~dev.
set(deb_version "${TESS_VERSION}")
string(REGEX REPLACE "^v" "" deb_version "${deb_version}")
if(deb_version STREQUAL "" OR deb_version STREQUAL "dev")
  set(deb_version "0~dev")
endif()
string(REGEX REPLACE "^([^-]*)-" "\\1~" deb_version "${deb_version}")
string(REPLACE "-" "." deb_version "${deb_version}")

set(TESS_PACKAGE_CONTACT "Tessary <support@tessary.com>" CACHE STRING "maintainer of the Debian package")
set(CPACK_PACKAGE_NAME tess)
set(CPACK_PACKAGE_VERSION "${deb_version}")
set(CPACK_PACKAGE_CONTACT "${TESS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessary deploy agent")
set(CPACK_PACKAGE_DESCRIPTION
    "tess packages a project's docker-compose file and build contexts and uploads them to Tessary as a new Deployment.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessary.com")
# The shared libraries' packages come from dpkg-shlibdeps; TLS needs the system's
# roots, which no library depends on.
if(TESS_STATIC)
  # Nothing is linked dynamically; the architecture is the target's, not the builder's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake)
include(CPack)

# Installation: the three programs, their manual pages, the systemd units and the example
# BBS, laid out under the prefix the usual way, so that `cmake --install` and the package agree.
include(GNUInstallDirs)

# The programs are documented in manual section 8, so they go where section 8 programs go.
install(TARGETS molvek molvek-check molvek-netmail RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# Debian's strip also drops the compiler's notes; so does every stripped install here.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program molvek molvek-check molvek-netmail)
      execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment --remove-section=.note
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SBINDIR@/${program}"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
]] molvek_strip_notes @ONLY)
install(CODE "${molvek_strip_notes}")

# Manual pages and the change log (debian/changelog, the one change log) are installed
# gzip-compressed, as man-db and Debian expect; -n keeps the bytes the same from build to build.
find_program(MOLVEK_GZIP gzip REQUIRED)
function(molvek_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${MOLVEK_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
molvek_gzip(man/molvek.8 man/molvek.8.gz)
molvek_gzip(man/molvek-check.8 man/molvek-check.8.gz)
molvek_gzip(man/molvek-netmail.8 man/molvek-netmail.8.gz)
molvek_gzip(debian/changelog changelog.gz)
add_custom_target(molvek_compressed_docs ALL
  DEPENDS man/molvek.8.gz man/molvek-check.8.gz man/molvek-netmail.8.gz changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/molvek.8.gz ${CMAKE_CURRENT_BINARY_DIR}/man/molvek-check.8.gz
  ${CMAKE_CURRENT_BINARY_DIR}/man/molvek-netmail.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES README.md LICENSE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/demo/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/demo)
# The BBS side of the exchange: a batch file for a DOS BBS under DOSBox, and a script
# for a Linux BBS.
install(DIRECTORY examples/dos/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/dos)
install(PROGRAMS examples/bbs-exchange.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
include(cmake/systemd_units.cmake)

if(molvek_build_tests)
  add_test(NAME install.destdir
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh install ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  add_test(NAME install.systemd_units
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh units ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      $<IF:$<BOOL:${molvek_hardened}>,hardened,unhardened>)
  set_tests_properties(install.systemd_units PROPERTIES SKIP_RETURN_CODE 77)
  # Both install from this build tree, and the uninstall reads the manifest an install writes.
  set_tests_properties(install.destdir install.systemd_units PROPERTIES RESOURCE_LOCK molvek_install_manifest)
  add_test(NAME install.demo
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh demo ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  # The Debian package, built by dpkg-buildpackage from the source tree alone, whatever
  # this build's configuration: its fields, files, maintainer scripts and lintian. The
  # same package from every build, so only the developers' plain build builds it.
  if(MOLVEK_DEVELOPER AND NOT MOLVEK_SANITIZE)
    add_test(NAME package.deb
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh package ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(package.deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
  endif()
endif()

# The way back: `make uninstall` (or the uninstall target) removes every file the last
# install from this build tree wrote, as its install manifest lists them, under the same
# DESTDIR, then the directories of the documentation that are left empty; it says what
# it removed and what was already gone. Shared directories such as sbin/ are left.
string(CONFIGURE [[
  set(manifest "@CMAKE_CURRENT_BINARY_DIR@/install_manifest.txt")
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "nothing to uninstall: no install from this build tree, or it was undone"
      " (${manifest} is missing)")
  endif()
  file(STRINGS "${manifest}" installed)
  set(removed 0)
  foreach(file IN LISTS installed)
    set(path "$ENV{DESTDIR}${file}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      file(REMOVE "${path}")
      message(STATUS "Removed: ${path}")
      math(EXPR removed "${removed} + 1")
    else()
      message(STATUS "Already gone: ${path}")
    endif()
    # Up from the file through the documentation's directories, while they are empty.
    get_filename_component(dir "${path}" DIRECTORY)
    while(dir MATCHES "/@CMAKE_INSTALL_DOCDIR@(/|$)" AND IS_DIRECTORY "${dir}")
      file(GLOB left "${dir}/*" "${dir}/.*")
      if(left)
        break()
      endif()
      file(REMOVE_RECURSE "${dir}")
      message(STATUS "Removed directory: ${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  file(REMOVE "${manifest}")
  message(STATUS "molvek: ${removed} installed files removed")
]] molvek_uninstall @ONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/molvek_uninstall.cmake "${molvek_uninstall}")
if(PROJECT_IS_TOP_LEVEL)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_BINARY_DIR}/molvek_uninstall.cmake
    COMMENT "Removing what the last install from this build tree installed" VERBATIM)
endif()

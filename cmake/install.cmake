# Installation: the two programs, their manual pages, the systemd units and the example
# BBS, laid out under the prefix the usual way, so that `cmake --install` and the package agree.
include(GNUInstallDirs)

# Both programs are documented in manual section 8, so they go where section 8 programs go.
install(TARGETS molvek molvek-check RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# Debian's strip also drops the compiler's notes; so does every stripped install here.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program molvek molvek-check)
      execute_process(COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment --remove-section=.note
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SBINDIR@/${program}"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
]] molvek_strip_notes @ONLY)
install(CODE "${molvek_strip_notes}")

# Manual pages and the change log are installed gzip-compressed, as man-db and Debian
# expect; -n keeps the bytes the same from build to build.
find_program(MOLVEK_GZIP gzip REQUIRED)
function(molvek_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${MOLVEK_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
molvek_gzip(man/molvek.8 man/molvek.8.gz)
molvek_gzip(man/molvek-check.8 man/molvek-check.8.gz)
molvek_gzip(packaging/changelog changelog.gz)
add_custom_target(molvek_compressed_docs ALL
  DEPENDS man/molvek.8.gz man/molvek-check.8.gz changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/molvek.8.gz ${CMAKE_CURRENT_BINARY_DIR}/man/molvek-check.8.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES README.md packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/demo/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/demo)
include(cmake/systemd_units.cmake)

if(molvek_build_tests)
  add_test(NAME install.destdir
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh install ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  add_test(NAME install.systemd_units
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh units ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      $<IF:$<BOOL:${molvek_hardened}>,hardened,unhardened>)
  set_tests_properties(install.systemd_units PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME install.demo
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh demo ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
endif()

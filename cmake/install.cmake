# Installation: the two programs, their manual pages and the example BBS, laid out
# under the prefix the usual way, so that `cmake --install` and the package agree.
include(GNUInstallDirs)

install(TARGETS molvek molvek-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/molvek.8 man/molvek-check.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/demo/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/demo)

if(MOLVEK_TESTS)
  add_test(NAME install.destdir
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install_test.sh install ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
endif()

# The Debian package, built by `make package` with CPack's DEB generator; its
# dependencies are computed from the installed binaries by dpkg-shlibdeps, and
# lintian finds nothing to say about it (the package test checks).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME molvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "molvek developers")
set(MOLVEK_MAINTAINER "molvek developers <molvek@example.org>" CACHE STRING
  "The package's maintainer, a name and an address")
set(CPACK_PACKAGE_CONTACT "${MOLVEK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
molvek answers messages addressed to MOLVEK on a message-based BBS with
listings of the BBS's file directories, or with the menu of directories
on offer. The BBS runs it in its exchange directory; molvek-check reports
what a run would find there and why it would stop.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MOLVEK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(molvek_build_tests)
  add_test(NAME package.deb
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh package ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
      $<IF:$<BOOL:${molvek_hardened}>,hardened,unhardened>)
  # CPack first brings the whole build up to date, test binaries included: let it
  # do so while no other test is running.
  set_tests_properties(package.deb PROPERTIES RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()

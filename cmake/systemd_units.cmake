# The systemd units that run molvek when a request file appears and a round of netmail when
# mail arrives, and the example drop-ins that name the user, the round and the inbound. The
# services name the installed programs, so they are written at install time, when the
# prefix (--prefix, or the package's /usr) is known.
set(MOLVEK_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Directory for the systemd units, relative to the install prefix unless absolute")

string(CONFIGURE [[
  set(molvek_unit_dir "@MOLVEK_SYSTEMD_UNIT_DIR@")
  if(NOT IS_ABSOLUTE "${molvek_unit_dir}")
    set(molvek_unit_dir "${CMAKE_INSTALL_PREFIX}/${molvek_unit_dir}")
  endif()
  set(molvek_program "@CMAKE_INSTALL_SBINDIR@/molvek")
  if(NOT IS_ABSOLUTE "${molvek_program}")
    set(molvek_program "${CMAKE_INSTALL_PREFIX}/${molvek_program}")
  endif()
  set(molvek_check_program "${molvek_program}-check")
  set(molvek_netmail_program "${molvek_program}-netmail")
  # Written straight to their place: installs under two prefixes at once must not share a file.
  foreach(service molvek@.service molvek-netmail@.service)
    message(STATUS "Installing: $ENV{DESTDIR}${molvek_unit_dir}/${service}")
    configure_file("@CMAKE_CURRENT_SOURCE_DIR@/systemd/${service}.in"
      "$ENV{DESTDIR}${molvek_unit_dir}/${service}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${molvek_unit_dir}/${service}")
  endforeach()
  file(INSTALL DESTINATION "${molvek_unit_dir}" TYPE FILE FILES
    "@CMAKE_CURRENT_SOURCE_DIR@/systemd/molvek@.path" "@CMAKE_CURRENT_SOURCE_DIR@/systemd/molvek-netmail@.path"
    "@CMAKE_CURRENT_SOURCE_DIR@/systemd/molvek-netmail@.timer")
]] molvek_install_units @ONLY)
install(CODE "${molvek_install_units}")
install(FILES systemd/user.conf systemd/netmail.conf systemd/inbound.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)

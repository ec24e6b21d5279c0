# The DOS side's program MOLVEKX.COM, assembled from examples/dos/molvekx.asm with nasm and
# installed beside MOLVEK.BAT. MOLVEK_DOS_PROGRAMS=ON requires nasm; AUTO builds it where found.
include(GNUInstallDirs)
set(MOLVEK_DOS_PROGRAMS AUTO CACHE STRING "Assemble the DOS side's program: ON, OFF or AUTO (where nasm is found)")
set_property(CACHE MOLVEK_DOS_PROGRAMS PROPERTY STRINGS ON OFF AUTO)
set(molvek_dos_exchange_program "")
if(NOT MOLVEK_DOS_PROGRAMS STREQUAL "OFF")
  if(MOLVEK_DOS_PROGRAMS STREQUAL "ON")
    find_program(MOLVEK_NASM nasm REQUIRED)
  else()
    find_program(MOLVEK_NASM nasm)
  endif()
  if(MOLVEK_NASM)
    set(molvek_dos_exchange_program ${PROJECT_BINARY_DIR}/dos/MOLVEKX.COM)
    # Warnings fail developer builds only, as the compilers' do.
    set(molvek_nasm_werror "")
    if(MOLVEK_DEVELOPER)
      set(molvek_nasm_werror -Werror)
    endif()
    add_custom_command(OUTPUT ${molvek_dos_exchange_program}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/dos
      COMMAND ${MOLVEK_NASM} -f bin -Wall ${molvek_nasm_werror} -o ${molvek_dos_exchange_program}
        ${PROJECT_SOURCE_DIR}/examples/dos/molvekx.asm
      DEPENDS ${PROJECT_SOURCE_DIR}/examples/dos/molvekx.asm
      COMMENT "Assembling the DOS program MOLVEKX.COM" VERBATIM)
    add_custom_target(molvek_dos_programs ALL DEPENDS ${molvek_dos_exchange_program})
    install(FILES ${molvek_dos_exchange_program} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/dos)
  else()
    message(STATUS "nasm not found: MOLVEKX.COM, the DOS side's program, is not built or installed")
  endif()
endif()
# The target exists in every build, so that `make install` can always name it.
if(NOT TARGET molvek_dos_programs)
  add_custom_target(molvek_dos_programs)
endif()

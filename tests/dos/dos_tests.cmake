# The DOS client tests: a DOS BBS's side of the exchange run in DOSBox, headless, beside
# molvek on the host. The DOS test program that writes MOLVEK.OUT is assembled when nasm is
# found, as MOLVEKX.COM is (cmake/dos_programs.cmake).
set(molvek_dos_program "")
if(MOLVEK_NASM)
  set(molvek_dos_program ${PROJECT_BINARY_DIR}/dos/SLOWWR.COM)
  add_custom_command(OUTPUT ${molvek_dos_program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/dos
    COMMAND ${MOLVEK_NASM} -f bin -o ${molvek_dos_program} ${CMAKE_CURRENT_LIST_DIR}/slowwrite.asm
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/slowwrite.asm
    COMMENT "Assembling the DOS test program SLOWWR.COM" VERBATIM)
  add_custom_target(molvek_dos_program ALL DEPENDS ${molvek_dos_program})
endif()

set(molvek_dos_test bash ${CMAKE_CURRENT_LIST_DIR}/dos_test.sh)
add_test(NAME dos.echo_then_type
  COMMAND ${molvek_dos_test} type $<TARGET_FILE:molvek> ${PROJECT_SOURCE_DIR})
add_test(NAME dos.program_writing
  COMMAND ${molvek_dos_test} slowwrite $<TARGET_FILE:molvek> ${PROJECT_SOURCE_DIR} "${molvek_dos_program}")
set(molvek_dos_tests dos.echo_then_type dos.program_writing)
# The host's polling interval, as a path unit's or a loop's: short, middling and long.
foreach(poll 10 50 200)
  add_test(NAME dos.batch_exchanges_poll_${poll}ms
    COMMAND ${molvek_dos_test} exchange $<TARGET_FILE:molvek> ${PROJECT_SOURCE_DIR} ${poll}
      "${molvek_dos_exchange_program}")
  list(APPEND molvek_dos_tests dos.batch_exchanges_poll_${poll}ms)
endforeach()
# So that the exchange test can fail: without RESCAN, the same session loses replies.
add_test(NAME dos.batch_exchanges_without_rescan_lose_replies
  COMMAND ${molvek_dos_test} exchange-without-rescan $<TARGET_FILE:molvek> ${PROJECT_SOURCE_DIR} 50
    "${molvek_dos_exchange_program}")
list(APPEND molvek_dos_tests dos.batch_exchanges_without_rescan_lose_replies)
# MOLVEKX.COM, the DOS side's program: its recovery states, a full disk, kills at each of
# its file calls, and a second hand-over that waits. It is the same program in every
# build, so only the developers' plain build runs these.
if(molvek_dos_exchange_program AND MOLVEK_DEVELOPER AND NOT MOLVEK_SANITIZE)
  foreach(mode states full kills-hand-over kills-take-up twice)
    add_test(NAME dos.molvekx_${mode}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/molvekx_test.sh ${mode} $<TARGET_FILE:molvek>
        ${PROJECT_SOURCE_DIR} ${molvek_dos_exchange_program})
    list(APPEND molvek_dos_tests dos.molvekx_${mode})
  endforeach()
endif()
# One emulator at a time: each spins a core at cycles=max, and the host's runs need one too.
set_tests_properties(${molvek_dos_tests} PROPERTIES
  SKIP_RETURN_CODE 77 RESOURCE_LOCK molvek_dosbox TIMEOUT 240)

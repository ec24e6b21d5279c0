# The netmail gateway's end-to-end tests against a peer mail tosser, Debian's crashmail:
# two crashmail systems on this machine, the gateway between one's netmail area and molvek,
# and in "binkd" Debian's binkd carrying the mail between them on loopback ports.
# Skipped (77) where crashmail is missing, unless MOLVEK_REQUIRE_CRASHMAIL=1 (as in CI), and
# the binkd one where binkd is, unless MOLVEK_REQUIRE_BINKD=1.
foreach(mode answers highwater readme manual binkd charset robot pack toss)
  add_test(NAME netmail.crashmail_${mode}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/crashmail_test.sh ${mode}
      $<TARGET_FILE:molvek-netmail> $<TARGET_FILE:molvek> ${PROJECT_SOURCE_DIR})
  set_tests_properties(netmail.crashmail_${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()

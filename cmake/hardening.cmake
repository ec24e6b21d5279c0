# The hardening flags of Debian's packages, for every build a sysop runs: position-
# independent programs, stack protection, checked libc calls, read-only relocations.
option(MOLVEK_HARDENING "Build hardened programs (PIE, stack protector, FORTIFY_SOURCE, RELRO, BIND_NOW)" ON)

# The sanitizer and fuzz builds instrument memory themselves; fortified calls and
# their checks would only get in their way.
add_library(molvek_hardening INTERFACE)
set(molvek_hardened OFF)
if(MOLVEK_HARDENING AND NOT MOLVEK_SANITIZE AND NOT MOLVEK_FUZZ)
  set(molvek_hardened ON)
  include(CheckPIESupported)
  check_pie_supported()
  # Every target linking this one is built position-independent, programs as PIE.
  set_target_properties(molvek_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(molvek_hardening INTERFACE -fstack-protector-strong -fstack-clash-protection
    # FORTIFY_SOURCE needs the optimiser; -U first, since some compilers define it already.
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  target_link_options(molvek_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

# The compiler and linker flags of every molvek target, each set on an interface target
# that the core library links (and so passes on), never as options for the whole tree.
option(MOLVEK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MOLVEK_FUZZ "Build the libFuzzer targets (needs clang++)" OFF)
# Developers' and CI's builds (`make test`, `make fuzz`, the presets but release): a
# warning fails the build and the tests must build. A sysop's plain build only warns,
# so a newer compiler's new warning never stops it.
option(MOLVEK_DEVELOPER "Developer build: warnings are errors, GoogleTest is required" OFF)

add_library(molvek_warnings INTERFACE)
target_compile_options(molvek_warnings INTERFACE -Wall -Wextra)
if(MOLVEK_DEVELOPER)
  target_compile_options(molvek_warnings INTERFACE -Werror)
endif()

# The fuzz build is checked by the same sanitizers.
add_library(molvek_sanitize INTERFACE)
if(MOLVEK_SANITIZE OR MOLVEK_FUZZ)
  target_compile_options(molvek_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(molvek_sanitize INTERFACE -fsanitize=address,undefined)
endif()

# Coverage for libFuzzer in everything a fuzz target links; the targets add the fuzzer's main.
add_library(molvek_fuzz_flags INTERFACE)
if(MOLVEK_FUZZ)
  target_compile_options(molvek_fuzz_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

include(cmake/hardening.cmake)

# The C++ runtime linked into the programs themselves: a run then starts in about half
# the time (see docs/performance.md), as the loader has no libstdc++ to map and
# relocate, which for a listing of a few thousand files is a tenth of the run. The
# Debian package links it dynamically, so that the system's updates of the library
# reach molvek; the sanitizers bring runtimes of their own.
option(MOLVEK_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into the programs" ON)
add_library(molvek_program_flags INTERFACE)
if(MOLVEK_STATIC_CXX_RUNTIME AND NOT MOLVEK_SANITIZE AND NOT MOLVEK_FUZZ)
  target_link_options(molvek_program_flags INTERFACE -static-libstdc++ -static-libgcc)
endif()

# All of them, for the core and for the few targets that do not link it.
add_library(molvek_flags INTERFACE)
target_link_libraries(molvek_flags INTERFACE
  molvek_warnings molvek_sanitize molvek_fuzz_flags molvek_hardening)

// Running molvek as a program in the exchange directory: no words (so pelsor.zuk
// gives the exclusions), standard output sent nowhere, its status waited for.
#pragma once

#include <string>

/// The molvek installed beside the running program: "molvek" in the directory of
/// /proc/self/exe. Throws netmail_failure when that cannot be read.
std::string molvek_beside_this_program();

/// Runs `program` in the working directory with argv[0] only and waits for it.
/// Returns its exit status; throws netmail_failure when it cannot be started or a
/// signal ended it.
int run_molvek_program(const std::string& program);

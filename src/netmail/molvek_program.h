// Running molvek as a program in the exchange directory: no words (so pelsor.zuk
// gives the exclusions), standard output sent nowhere, its status and its cause had.
#pragma once

#include <string>

/// The molvek installed beside the running program: "molvek" in the directory of
/// /proc/self/exe. Throws netmail_failure when that cannot be read.
std::string molvek_beside_this_program();

/// How molvek ended: its exit status, and its own words for why it stopped.
struct molvek_ending {
  int status = 0;
  std::string cause{};  // the clause of molvek's "the run stops" line; empty: none said
};

/// Runs `program` in the working directory with argv[0] only and waits for it. Its
/// standard error is a pipe that it is told is the journal (JOURNAL_STREAM), so that
/// it says why it stops wherever the pass runs; its other lines are passed on to
/// standard error. Throws netmail_failure when it cannot be started or a signal
/// ended it.
molvek_ending run_molvek_program(const std::string& program);

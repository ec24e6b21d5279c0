// The whole program from its command-line words to its exit status: load the
// tables, answer every pending message, then delete the request file.
#pragma once

#include <string>
#include <vector>

#include "base/file_names.h"

/// What a run does with the exchange files.
enum class run_mode {
  answer,    // a real run: the replies are written and synced, the request file deleted
  rehearse,  // every step and check of a run, but the reply file is only probed, the
             // replies go nowhere and nothing is synced or deleted
};

/// The words of the command tail that `arguments` make, split at blanks, tabs and
/// line feeds as DOS splits it: an empty or blank argument is no word.
std::vector<std::string> command_words(const std::vector<std::string>& arguments);

/// Runs the service in the working directory. Throws run_failure wherever a run
/// stops with status 1, and std::bad_alloc when memory runs out.
void serve(const std::vector<std::string>& words, run_mode mode);

/// The program: loads the zone, sets the memory reserve aside and serves; returns the
/// exit status, 0 or 1, having told the journal why a run stopped (tell_journal_why).
int run_server(const std::vector<std::string>& words);

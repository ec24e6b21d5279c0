// The whole program from its command-line words to its exit status: load the
// tables, answer every pending message, then delete the request file.
#pragma once

#include <string>
#include <vector>

/// The request file the BBS leaves for the service.
inline constexpr const char* request_file_name = "molvek.out";
/// The reply file the service leaves for the BBS.
inline constexpr const char* reply_file_name = "molvek.in";

/// Runs the service in the working directory; returns the exit status, 0 or 1.
int run_server(const std::vector<std::string>& words);

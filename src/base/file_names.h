// The names of the four files a run shares with the BBS in its working directory, as
// the service spells them; each is found on disk without regard to case (fixed_names).
#pragma once

/// The exclusion file read when the command line has no words.
inline constexpr const char* exclusion_file_name = "pelsor.zuk";
/// The configuration file whose directory section holds the table.
inline constexpr const char* config_file_name = "config.mb";
/// The request file the BBS leaves for the service.
inline constexpr const char* request_file_name = "molvek.out";
/// The reply file the service leaves for the BBS.
inline constexpr const char* reply_file_name = "molvek.in";

// What a run would find in the working directory right now, gathered with the
// service's own loaders, exchange-file checks and search, writing and deleting nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "reply/directory_search.h"
#include "reply/local_zone.h"
#include "run/exchange_files.h"
#include "run/fixed_names.h"
#include "base/run_failure.h"
#include "base/line_text.h"

/// A failure as a run would meet it, kept after the run's own record of it is gone.
struct noted_failure {
  failure_cause cause = failure_cause::read_failed;
  std::string file;
  int error = 0;
};

/// The failure in a form that outlives the names it points to.
noted_failure note_failure(const run_failure& failure);

/// The exclusion list a run would build, and where it would come from.
struct exclusion_check {
  exclusion_list list;
  exclusion_source source = exclusion_source::none;
  std::optional<noted_failure> failure;  // "pelsor.zuk" exists but cannot be opened or read
};

/// How far loading "config.mb" gets.
enum class config_state { loaded, cannot_open, not_regular_file, read_failed, incomplete_record };

/// The directory table a run would load.
struct config_check {
  config_state state = config_state::loaded;
  int error = 0;  // errno when the file cannot be opened or read
  directory_table table;
};

/// What the search for one record's listing finds.
struct record_check {
  size_t long_names = 0;       // listed names a DOS program cannot open by that name
  std::string first_long_name;  // the first of them
  std::string short_name_part;  // a path component like "LONGDI~1" that matches no entry
  search_target target;  // the Linux directory and name pattern
  search_start start = search_start::failed;
  int error = 0;            // errno when the directory cannot be read or searched
  bool search_failed = false;  // a failure that would stop a run that lists it
  std::string resolved;     // the directory found, as an absolute path
  size_t listed_files = 0;  // entries its listing would show
};

/// What the request file holds.
struct request_check {
  bool opened = false;
  std::optional<noted_failure> failure;  // cannot be opened, locked, not a file, unreadable
  size_t messages = 0;          // messages whose reply body a run would write
  size_t listing_requests = 0;  // of those, the ones whose subject asks for listings
  bool last_unended = false;    // the last message has no end-of-message line
  std::optional<lease_state> lease;  // whether a run could take its read lease now
  int lease_error = 0;               // why not, when unavailable
  bool being_written = false;        // a process has it open for writing right now
};

/// Whether the reply file can be opened, locked and truncated, and what it holds.
struct reply_check {
  bool exists = false;
  std::optional<noted_failure> failure;
  std::optional<size_t> pending_replies;  // replies in a regular reply file not yet taken up
};

/// Everything a run depends on, in the working directory.
struct inspection {
  std::string working_directory;
  zone_state zone;                             // the time zone of the listed dates
  fixed_names names;                           // the entries found for the fixed names
  std::optional<noted_failure> names_failure;  // two entries for one name
  exclusion_check exclusions;
  config_check config;
  std::vector<record_check> records;  // one per record of config.table, in order
  request_check requests;
  reply_check reply;
};

/// Inspects the working directory for a run given `words`.
inspection inspect_working_directory(const std::vector<std::string>& words);

/// Reads the request file as a run would, message by message, without answering.
request_check check_requests(const std::string& file_name);

/// Whether `name` is a DOS 8.3 name, which a DOS program under an emulator can open as
/// it stands: other names it sees under names the emulator makes up.
bool is_dos_name(std::string_view name);

/// Whether a path component looks like a DOS short name, such as "LONGDI~1".
bool looks_like_short_name(std::string_view component);

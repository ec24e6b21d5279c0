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
#include "run/run_failure.h"
#include "run/line_text.h"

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

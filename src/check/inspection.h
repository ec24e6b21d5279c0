// What a run would find in the working directory right now, gathered with the
// service's own loaders, exchange-file checks and search, writing and deleting nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_text.h"
#include "base/run_failure.h"
#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "reply/directory_search.h"
#include "reply/local_zone.h"
#include "run/exchange_files.h"
#include "run/fixed_names.h"

/// A stop: what ends a run with status 1, kept after the run's own record of it is gone.
struct run_stop {
  failure_cause cause = failure_cause::read_failed;
  std::string file;
  int error = 0;
};

/// The stop that `failure` makes, in a form that outlives the names it points to.
run_stop stop_of(const run_failure& failure);

/// The bytes of a UTF-8 byte-order mark.
inline constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

/// Which of the input files begin with a byte-order mark: an editor's mark that a run
/// reads as three characters of the first line, and that a terminal never shows.
struct input_marks {
  bool exclusions = false;  // "pelsor.zuk"
  bool config = false;      // "config.mb"
  bool requests = false;    // "molvek.out"
};

/// The exclusion list a run would build, and where it would come from.
struct exclusion_check {
  exclusion_list list;
  exclusion_source source = exclusion_source::none;
  std::optional<run_stop> stop;  // "pelsor.zuk" exists but cannot be opened or read
};

/// The directory table a run would load.
struct config_check {
  std::optional<run_stop> stop;  // the table cannot be loaded: not found, unreadable...
  directory_table table;
};

/// What the search for one record's listing finds.
struct record_check {
  size_t long_names = 0;        // listed names a DOS program cannot open by that name
  std::string first_long_name;  // the first of them
  std::string short_name_part;  // a path component like "LONGDI~1" that matches no entry
  search_target target;         // the Linux directory and name pattern
  search_start start = search_start::failed;
  int error = 0;              // errno when the directory cannot be read or searched
  bool search_stops = false;  // the search would stop a run that lists it
  std::string resolved;       // the directory found, as an absolute path
  size_t listed_files = 0;    // entries its listing would show
};

/// The file attributes (as chattr sets them) of what a run's delete of the request file
/// touches, where the file system keeps them and they can be read; none elsewhere.
struct delete_attributes {
  std::optional<unsigned> directory;  // of the working directory
  std::optional<unsigned> requests;   // of "molvek.out" itself; a link has none of its own
};

/// Text behind the control-Z at which a run stops reading the request file, as a DOS
/// program stops: what a BBS appended after a DOS-written end, never answered.
struct unread_text {
  uint64_t control_z = 0;  // the offset of the first control-Z
  uint64_t bytes = 0;      // the bytes after it
};

/// What the request file holds.
struct request_check {
  bool opened = false;
  std::optional<run_stop> stop;  // cannot be opened, locked, not a file, unreadable
  size_t messages = 0;           // messages whose reply body a run would write
  size_t listing_requests = 0;   // of those, the ones whose subject asks for listings
  bool last_unended = false;     // the last message has no end-of-message line
  std::optional<unread_text> unread;  // text after a control-Z: not padding alone
  std::optional<lease_state> lease;  // whether a run could take its read lease now
  int lease_error = 0;               // why not, when unavailable
  bool being_written = false;        // a process has it open for writing right now
  delete_attributes attributes;
};

/// Whether the reply file can be opened, locked and truncated, and what it holds.
struct reply_check {
  bool exists = false;
  std::optional<run_stop> stop;
  std::optional<size_t> pending_replies;  // replies in a regular reply file not yet taken up
};

/// Everything a run depends on, in the working directory.
struct inspection {
  std::string working_directory;
  zone_state zone;                       // the time zone of the listed dates
  fixed_names names;                     // the entries found for the fixed names
  std::optional<run_stop> names_stop;    // two entries for one name
  input_marks marks;                     // byte-order marks at the start of the inputs
  exclusion_check exclusions;
  config_check config;
  std::vector<record_check> searches;  // one per path of config.table, in order of first use
  std::vector<size_t> record_search;   // for each record of config.table, its search
  request_check requests;
  reply_check reply;
};

/// What the search for the listing of record `index` of the table finds.
inline const record_check& check_of(const inspection& found, size_t index) {
  return found.searches[found.record_search[index]];
}

/// Inspects the working directory for a run given `words`.
inspection inspect_working_directory(const std::vector<std::string>& words);

/// Whether `name` is a DOS 8.3 name, which a DOS program under an emulator can open as
/// it stands: other names it sees under names the emulator makes up.
bool is_dos_name(std::string_view name);

/// Whether a path component looks like a DOS short name, such as "LONGDI~1".
bool looks_like_short_name(std::string_view component);

// The time zone of the listed dates, loaded once as a run begins and checked against
// the zone file itself, since the C library falls back to UTC without a word.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "base/run_failure.h"

/// Where the local dates come from.
enum class zone_source {
  zone_file,   // a zone file, loaded and agreeing with what the file holds
  rule,        // TZ is a rule of offsets and changes (e.g. "CET-1CEST,M3.5.0,M10.5.0/3")
  utc,         // no zone is set up (TZ empty or ":", or unset without /etc/localtime)
  missing,     // TZ names no zone file and is no rule, a typing error: UTC dates
  not_loaded,  // a zone file exists but the C library's zone is not what it holds
  malformed,   // the zone file exists but is not a zone file the run can read
};

/// What loading the zone found.
struct zone_state {
  zone_source source = zone_source::utc;
  std::string file;  // the zone file looked for, empty when none is
  int error = 0;     // for not_loaded: the errno of reading the file, or 0 when it was
                     // read and the loaded zone disagrees with it
};

/// Loads the zone the C library takes from TZ (tzset) and checks it against its file,
/// for molvek-check: the run's own load_local_zone, told in full.
zone_state inspect_local_zone();

/// Frees what malloc gave, for memory taken before the run's memory reserve.
struct malloc_free {
  void operator()(void* bytes) const noexcept { std::free(bytes); }
};

/// A zone file's path in malloc's memory: a run may have a stack of a few KiB only.
using zone_path = std::unique_ptr<char, malloc_free>;

/// Why a run cannot take its zone: zone_not_loaded or zone_malformed, the zone file
/// (null when no memory was left even for its path), and for zone_not_loaded the errno
/// or 0.
struct zone_refusal {
  failure_cause cause = failure_cause::zone_not_loaded;
  zone_path file;
  int error = 0;
};

/// Loads the zone first thing in a run, before any descriptor or memory is taken up,
/// so that every later localtime_r has it. False, with `refusal` saying why, when a zone
/// file exists but was not loaded (not_loaded, malformed): the run then stops with
/// status 1, since its dates would be UTC. A missing zone keeps the UTC dates that the
/// C library gives. Throws nothing, as memory may be too short even for a throw.
[[nodiscard]] bool load_local_zone(zone_refusal& refusal) noexcept;

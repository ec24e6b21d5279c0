// Dates of modification times: the local date by localtime_r for each time, and the
// UTC calendar's date for a time so far out that localtime_r cannot convert it.
#pragma once

#include <cstdint>
#include <ctime>

/// A calendar date.
struct local_date {
  int64_t year = 0;    // the full year, of any size or sign
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;    // 1 to 31
};

/// The local date of `when`, by localtime_r, in the zone that load_local_zone set up;
/// a time it cannot convert (its year does not fit a tm) takes its UTC calendar date.
local_date date_of_time(time_t when);

/// The date of `when` in the proleptic Gregorian calendar of UTC, for any 64-bit time.
local_date utc_date(time_t when);

// Local dates of modification times, converted once per distinct local day: the
// bounds of each day converted are kept, and a time inside them takes its date.
#pragma once

#include <ctime>
#include <cstdint>
#include <vector>

/// A calendar date in local time.
struct local_date {
  int year = 0;        // four-digit year
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;    // 1 to 31
};

/// One local day of exactly 24 hours: the times from `start` on, for a day, have `date`.
struct cached_day {
  time_t start = 0;
  local_date date;  // month 0: an empty place
};

/// The local days met so far, two places per day number.
struct local_day_cache {
  std::vector<cached_day> places;  // grows with the misses, up to a bound
  time_t alignment = 0;            // makes the first day's start a multiple of a day
  bool aligned = false;
  size_t misses = 0;
};

/// The local date of `when`, from the cache or by localtime_r; false when the
/// time has no local date.
bool find_local_date(local_day_cache& cache, time_t when, local_date& date);

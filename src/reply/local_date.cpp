// Dates of modification times. Each time is converted on its own: a day may hold any
// number of transitions under a TZ rule, so no date is ever taken from another time's.
#include "local_date.h"

namespace {

constexpr int64_t day_seconds = 86'400;

}  // namespace

local_date utc_date(time_t when) {
  // Days since 1970-01-01, rounded down; then the civil date of a day number, counted
  // in 400-year eras of 146,097 days from 0000-03-01. Every step fits in 64 bits: the
  // day number of a 64-bit time is below 2^47.
  int64_t days = when / day_seconds;
  if (when % day_seconds < 0) --days;
  const int64_t shifted = days + 719'468;
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
  const int64_t day_of_era = shifted - era * 146'097;  // 0 to 146,096
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;  // 0 for March
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const unsigned month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

local_date date_of_time(time_t when) {
  tm local;
  if (!::localtime_r(&when, &local)) return utc_date(when);
  return {int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
          static_cast<unsigned>(local.tm_mday)};
}

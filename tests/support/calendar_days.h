// The day number of a calendar date, counted the slow way, for tests that check the
// program's own calendar arithmetic without using it.
#pragma once

#include <cstdint>

/// Days from 1970-01-01 to `year`-`month`-`day` in the proleptic Gregorian calendar:
/// whole 400-year cycles of 146,097 days, then year by year and month by month.
inline int64_t days_from_date(int64_t year, unsigned month, unsigned day) {
  auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  int64_t cycles = (year >= 1970 ? year - 1970 : year - 1970 - 399) / 400;
  int64_t days = cycles * 146'097;
  for (int64_t y = 1970 + cycles * 400; y < year; ++y) days += leap(y) ? 366 : 365;
  const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (unsigned m = 1; m < month; ++m) days += lengths[m - 1] + (m == 2 && leap(year));
  return days + day - 1;
}

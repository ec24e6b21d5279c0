// Dates of modification times: local dates known beforehand in zones whose days are
// not all 24 hours, and the UTC calendar where a tm cannot hold the year.
#include "reply/local_date.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "support/file_tree.h"
#include "support/calendar_days.h"

namespace {

// A time given as a UTC date and time of day.
time_t utc_at(int64_t year, unsigned month, unsigned day, int64_t hour, int64_t minute = 0,
              int64_t second = 0) {
  return days_from_date(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;
}

struct zone_case {
  const char* zone;
  time_t when;
  int64_t year;
  unsigned month, day;  // the local date there and then
};

TEST(date_of_time, takes_the_local_date_in_zones_whose_days_are_not_all_24_hours) {
  const zone_case cases[] = {
      {"UTC0", -1, 1969, 12, 31},
      {"UTC0", 0, 1970, 1, 1},
      {"EST5EDT,M3.2.0,M11.1.0", utc_at(1970, 1, 1, 4, 59), 1969, 12, 31},
      {"EST5EDT,M3.2.0,M11.1.0", utc_at(2024, 1, 1, 5), 2024, 1, 1},
      // Summer time: an hour more ahead, so midnight comes an hour earlier in UTC.
      {"EST5EDT,M3.2.0,M11.1.0", utc_at(2024, 7, 4, 4), 2024, 7, 4},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc_at(2024, 3, 30, 23, 30), 2024, 3, 31},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc_at(2024, 10, 26, 21, 59), 2024, 10, 26},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc_at(2024, 10, 26, 22), 2024, 10, 27},
      // Summer time from midnight on 20 October 2024: that day has no midnight, and
      // its first minute is 01:00.
      {"BRT3BRST,M10.3.0/0,M2.3.0/0", utc_at(2024, 10, 20, 2, 59), 2024, 10, 19},
      {"BRT3BRST,M10.3.0/0,M2.3.0/0", utc_at(2024, 10, 20, 3), 2024, 10, 20},
      {"IST-5:30", utc_at(2024, 1, 1, 18, 29, 59), 2024, 1, 1},
      {"IST-5:30", utc_at(2024, 1, 1, 18, 30), 2024, 1, 2},
      {"NPT-5:45", utc_at(2024, 1, 1, 18, 15), 2024, 1, 2},
      {"AAA-14", utc_at(2100, 2, 28, 10), 2100, 3, 1},  // 2100 is no leap year
      {"BBB12", utc_at(2000, 3, 1, 11), 2000, 2, 29},
  };
  for (const zone_case& c : cases) {
    time_zone_guard setting(c.zone);
    local_date got = date_of_time(c.when);
    EXPECT_EQ(got.year, c.year) << c.zone << " " << c.when;
    EXPECT_EQ(got.month, c.month) << c.zone << " " << c.when;
    EXPECT_EQ(got.day, c.day) << c.zone << " " << c.when;
  }
}

struct utc_case {
  int64_t year;
  unsigned month, day;
  int64_t second_of_day;
};

TEST(utc_date, gives_the_calendar_date_of_any_64_bit_time) {
  const utc_case cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, 86'399},   {2000, 2, 29, 43'200},
      {1900, 3, 1, 0},           {2100, 2, 28, 86'399},    {0, 2, 29, 0},
      {-1, 12, 31, 86'399},      {-101, 1, 1, 0},          {10'000, 1, 1, 0},
      {12'345, 6, 7, 1},         {2'147'485'547, 12, 31, 86'399},  // localtime_r's last year in UTC
      {2'147'485'548, 1, 1, 0},  {146'140'482'553, 1, 1, 0},  {-146'140'478'613, 1, 1, 0},
  };
  for (const utc_case& c : cases) {
    const time_t when = days_from_date(c.year, c.month, c.day) * 86'400 + c.second_of_day;
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " at " + std::to_string(when));
    local_date got = utc_date(when);
    EXPECT_EQ(got.year, c.year);
    EXPECT_EQ(got.month, c.month);
    EXPECT_EQ(got.day, c.day);
  }
  // The ends of time_t, and around the times a file system may hold at most.
  for (time_t when : {time_t{LLONG_MIN}, time_t{LLONG_MAX}, time_t{1} << 62, -(time_t{1} << 62),
                      (time_t{1} << 62) - 1}) {
    SCOPED_TRACE(when);
    local_date got = utc_date(when);
    int64_t day_number = when / 86'400 - (when % 86'400 < 0);
    EXPECT_EQ(days_from_date(got.year, got.month, got.day), day_number);
    EXPECT_GE(got.month, 1u);
    EXPECT_LE(got.month, 12u);
  }
}

TEST(utc_date, agrees_with_gmtime_wherever_gmtime_converts) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 200'000; ++i) {
    // Mostly within a few thousand years, and some as far as a tm's year reaches.
    time_t when = i % 4 == 0 ? static_cast<time_t>(random() % (int64_t{1} << 56)) - (int64_t{1} << 55)
                             : static_cast<time_t>(random() % 400'000'000'000ull) - 200'000'000'000;
    tm want;
    ASSERT_TRUE(::gmtime_r(&when, &want)) << when;
    local_date got = utc_date(when);
    ASSERT_EQ(got.year, int64_t{want.tm_year} + 1900) << when;
    ASSERT_EQ(got.month, static_cast<unsigned>(want.tm_mon + 1)) << when;
    ASSERT_EQ(got.day, static_cast<unsigned>(want.tm_mday)) << when;
  }
}

// A tm holds years from INT_MIN + 1900 to INT_MAX + 1900: at its ends localtime_r
// gives up, and the date is the UTC calendar's, never a wrapped or overflowed year.
TEST(date_of_time, at_the_ends_of_what_a_tm_holds_a_time_takes_its_utc_date) {
  const time_t first = utc_at(-2'147'481'748, 1, 1, 0);  // the first second a tm holds
  const time_t end = utc_at(2'147'485'548, 1, 1, 0);     // the first second past the last
  const struct {
    const char* zone;
    time_t when;
    bool converts;  // whether localtime_r converts it
    int64_t year;
    unsigned month, day;
  } cases[] = {
      {"UTC0", first, true, -2'147'481'748, 1, 1},
      {"UTC0", first - 1, false, -2'147'481'749, 12, 31},
      {"BBB12", first, false, -2'147'481'748, 1, 1},  // locally still the year before
      {"BBB12", first + 12 * 3'600, true, -2'147'481'748, 1, 1},
      {"AAA-14", first + 12 * 3'600, true, -2'147'481'748, 1, 2},
      {"UTC0", end - 1, true, 2'147'485'547, 12, 31},
      {"UTC0", end, false, 2'147'485'548, 1, 1},
      {"AAA-14", end - 1, false, 2'147'485'547, 12, 31},  // locally already the year after
      {"AAA-14", end - 86'400, true, 2'147'485'547, 12, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.when));
    time_zone_guard setting(c.zone);
    tm probe;
    ASSERT_EQ(::localtime_r(&c.when, &probe) != nullptr, c.converts);
    local_date got = date_of_time(c.when);
    EXPECT_EQ(got.year, c.year);
    EXPECT_EQ(got.month, c.month);
    EXPECT_EQ(got.day, c.day);
  }
  // Far beyond, to the ends of time_t: the UTC date, in any zone.
  for (const char* zone : {"UTC0", "AAA-14", "BBB12"}) {
    time_zone_guard setting(zone);
    const time_t far = time_t{1} << 62;
    for (time_t when : {far, -far, time_t{LLONG_MAX}, time_t{LLONG_MIN}}) {
      local_date got = date_of_time(when), want = utc_date(when);
      EXPECT_EQ(got.year, want.year) << zone << " " << when;
      EXPECT_EQ(got.month, want.month) << zone << " " << when;
      EXPECT_EQ(got.day, want.day) << zone << " " << when;
    }
  }
}

}  // namespace

// Dates of modification times against localtime_r, in time zones whose days are not
// all 24 hours, and against a calendar of the test's own where localtime_r cannot go.
#include "reply/local_date.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/calendar_days.h"

namespace {

// Times the way a directory has them: clusters of nearby times (so that days are
// met again) around drawn moments, many of them near midnights and transitions.
std::vector<time_t> clustered_times(std::mt19937_64& random) {
  std::vector<time_t> times;
  for (int cluster = 0; cluster < 300; ++cluster) {
    // Between 1970 and 2040, often on a March, October or November weekend night.
    time_t base = static_cast<time_t>(random() % (70ull * 365 * 86'400));
    for (int i = 0; i < 60; ++i) {
      time_t step = static_cast<time_t>(random() % (4 * 86'400)) - 2 * 86'400;
      if (i % 3 == 0) step = static_cast<time_t>(random() % 7'200) - 3'600;  // near base
      times.push_back(base + step);
    }
  }
  for (time_t edge : {time_t{0}, time_t{-1}, time_t{-86'400}, time_t{-86'401},
                      time_t{951'782'400}, time_t{2'147'483'647}, time_t{-2'147'483'648}})
    times.push_back(edge);
  return times;
}

void expect_dates_of_localtime(const std::string& zone) {
  SCOPED_TRACE(zone);
  time_zone_guard setting(zone.c_str());
  std::mt19937_64 random(7);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass meets every day again
    for (time_t when : clustered_times(random)) {
      tm want;
      ASSERT_TRUE(::localtime_r(&when, &want));
      local_date got = date_of_time(when);
      ASSERT_EQ(got.year, want.tm_year + 1900) << when;
      ASSERT_EQ(got.month, static_cast<unsigned>(want.tm_mon + 1)) << when;
      ASSERT_EQ(got.day, static_cast<unsigned>(want.tm_mday)) << when;
    }
  }
}

TEST(date_of_time, gives_the_date_localtime_gives_in_every_kind_of_zone) {
  const char* zones[] = {
      "UTC0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      // Daylight saving that starts and ends at midnight: a day without its midnight.
      "BRT3BRST,M10.3.0/0,M2.3.0/0",
      // The clock goes back from 00:30 to 23:30: half an hour after midnight repeats
      // the end of the day before.
      "XST3XDT,M3.2.0/0:30,M11.1.0/0:30",
      // Both changes on 3 January: an hour ahead at 00:30, back at 04:00.
      "AAA-1BBB0,J2/0:30,J2/4",
      "IST-5:30",
      "NPT-5:45",
      "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
      "EST5EDT,M3.2.0,M11.1.0",
  };
  for (const char* zone : zones) expect_dates_of_localtime(zone);
  // Zones whose rules changed over the years, where the system has them.
  for (const char* name : {"Pacific/Apia", "America/Havana", "America/Sao_Paulo",
                           "Europe/Moscow", "Australia/Lord_Howe"}) {
    std::string file = std::string("/usr/share/zoneinfo/") + name;
    if (::access(file.c_str(), R_OK) == 0) expect_dates_of_localtime(std::string(":") + name);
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

TEST(date_of_time, a_time_localtime_cannot_convert_takes_its_utc_date) {
  for (const char* zone : {"UTC0", "AAA-14", "BBB12"}) {
    SCOPED_TRACE(zone);
    time_zone_guard setting(zone);
    time_t far = static_cast<time_t>(1) << 62;  // a year past what a tm can hold
    for (time_t when : {far, -far, time_t{LLONG_MAX}, time_t{LLONG_MIN}}) {
      tm probe;
      ASSERT_FALSE(::localtime_r(&when, &probe));
      local_date got = date_of_time(when), want = utc_date(when);
      EXPECT_EQ(got.year, want.year) << when;
      EXPECT_EQ(got.month, want.month) << when;
      EXPECT_EQ(got.day, want.day) << when;
    }
    // Near times still take their local date, also after a far one.
    time_t near = 86'400 * 3 + 5;
    tm want;
    ASSERT_TRUE(::localtime_r(&near, &want));
    local_date got = date_of_time(near);
    EXPECT_EQ(got.year, 1970);
    EXPECT_EQ(got.day, static_cast<unsigned>(want.tm_mday));
  }
}

TEST(date_of_time, past_the_last_year_a_tm_holds_the_date_is_utc) {
  time_zone_guard setting("AAA-14");
  // In UTC, the last second of 2147485547 (the year a tm holds at most): 14 hours
  // ahead it is already past that year, where localtime_r gives up.
  const time_t last = days_from_date(2'147'485'548, 1, 1) * 86'400 - 1;
  tm probe;
  ASSERT_FALSE(::localtime_r(&last, &probe));
  local_date got = date_of_time(last);
  EXPECT_EQ(got.year, 2'147'485'547);
  EXPECT_EQ(got.month, 12u);
  EXPECT_EQ(got.day, 31u);
  const time_t earlier = last - 86'400;  // 14 hours ahead: still 31 December, local
  ASSERT_TRUE(::localtime_r(&earlier, &probe));
  got = date_of_time(earlier);
  EXPECT_EQ(got.year, 2'147'485'547);
  EXPECT_EQ(got.day, 31u);
}

}  // namespace

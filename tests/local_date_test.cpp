// The local day cache against localtime_r, in time zones whose days are not all
// 24 hours: daylight saving at midnight, half-hour offsets, a repeated midnight.
#include "reply/local_date.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Sets TZ for one test and puts the old value back.
struct zone_setting {
  std::string saved;
  bool had = false;
  explicit zone_setting(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) {
      saved = old;
      had = true;
    }
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  ~zone_setting() {
    if (had) {
      ::setenv("TZ", saved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
};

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
  zone_setting setting(zone);
  std::mt19937_64 random(7);
  local_day_cache cache;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass meets every day again
    for (time_t when : clustered_times(random)) {
      tm want;
      ASSERT_TRUE(::localtime_r(&when, &want));
      local_date got;
      ASSERT_TRUE(find_local_date(cache, when, got)) << when;
      ASSERT_EQ(got.year, want.tm_year + 1900) << when;
      ASSERT_EQ(got.month, static_cast<unsigned>(want.tm_mon + 1)) << when;
      ASSERT_EQ(got.day, static_cast<unsigned>(want.tm_mday)) << when;
    }
  }
  EXPECT_FALSE(cache.places.empty());  // whole days were met and kept
}

TEST(find_local_date, gives_the_date_localtime_gives_in_every_kind_of_zone) {
  const char* zones[] = {
      "UTC0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      // Daylight saving that starts and ends at midnight: a day without its midnight.
      "BRT3BRST,M10.3.0/0,M2.3.0/0",
      // The clock goes back from 00:30 to 23:30: half an hour after midnight repeats
      // the end of the day before.
      "XST3XDT,M3.2.0/0:30,M11.1.0/0:30",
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

TEST(find_local_date, a_time_without_a_local_date_is_refused) {
  zone_setting setting("UTC0");
  local_day_cache cache;
  local_date got;
  tm probe;
  time_t far = static_cast<time_t>(1) << 62;  // a year past what a tm can hold
  ASSERT_FALSE(::localtime_r(&far, &probe));
  EXPECT_FALSE(find_local_date(cache, far, got));
  time_t near = 86'400 * 3 + 5;
  ASSERT_TRUE(find_local_date(cache, near, got));
  EXPECT_EQ(got.year, 1970);
  EXPECT_EQ(got.day, 4u);
  // The far time after a cached day still reaches localtime_r.
  EXPECT_FALSE(find_local_date(cache, far, got));
  EXPECT_FALSE(find_local_date(cache, -far, got));
}

}  // namespace

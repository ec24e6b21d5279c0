// Dates as a real run lists them: at the transitions of installed zones (as zdump
// lists them) and of random TZ rules, two on one day among them, and at the extreme
// times tmpfs holds, where each file must be listed with the UTC calendar's date.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/calendar_days.h"
#include "support/child_process.h"
#include "support/fault_support.h"
#include "support/test_support.h"

namespace {

constexpr const char* zone_directory = "/usr/share/zoneinfo";

std::string two_digits(int64_t n) {
  n %= 100;
  if (n < 0) n += 100;
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

std::string six_digits(int64_t year, unsigned month, unsigned day) {
  return two_digits(year) + two_digits(month) + two_digits(day);
}

// The date localtime_r gives in the test's own process, as a listing shows it.
std::string localtime_digits(time_t when) {
  tm local;
  if (!::localtime_r(&when, &local)) return "";
  return six_digits(int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday));
}

// A temporary directory on tmpfs, which holds any 64-bit time; empty when there is none.
struct tmpfs_dir {
  std::string path;
  tmpfs_dir() {
    constexpr long tmpfs_magic = 0x01021994;
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != tmpfs_magic) return;
    char name[] = "/dev/shm/molvek-dates-XXXXXX";
    if (::mkdtemp(name)) path = name;
  }
  ~tmpfs_dir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// A working directory whose one listed directory holds files F0, F1, ... whose times
// are set anew for each run.
// On tmpfs where there is one, since other file systems bound the times they hold
// (ext4 from 1901 to 2446); a time that is not held as set is not compared.
struct dated_files {
  tmpfs_dir memory;
  temp_dir owned;
  std::string dir;
  size_t made = 0;
  std::vector<bool> held;  // whether each time of the last listing is held as set

  dated_files() {
    dir = memory.path.empty() ? owned.path : memory.path;
    ::mkdir((dir + "/f").c_str(), 0755);
    write_file(dir + "/config.mb", "*** EOF\r\nA\r\nf\\\r\nDated files\r\n");
  }

  // Lists files of the times `times` in zone `zone`: the date shown for each, by name.
  std::map<std::string, std::string> list(const std::vector<time_t>& times,
                                          const std::string& zone) {
    for (; made < times.size(); ++made) write_file(dir + "/f/F" + std::to_string(made), "");
    for (size_t i = times.size(); i < made; ++i)
      ::unlink((dir + "/f/F" + std::to_string(i)).c_str());
    made = std::min(made, times.size());
    for (size_t i = 0; i < times.size(); ++i) {
      const timespec stamps[2] = {{times[i], 0}, {times[i], 0}};
      const std::string path = dir + "/f/F" + std::to_string(i);
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0) << path << " " << times[i];
    }
    held.assign(times.size(), false);
    for (size_t i = 0; i < times.size(); ++i) {
      struct stat st;
      held[i] = ::stat((dir + "/f/F" + std::to_string(i)).c_str(), &st) == 0 &&
                st.st_mtime == times[i];
    }
    write_file(dir + "/molvek.out",
               "To: MOLVEK @HUB\r\nFrom: ONE\r\nSubject: -a\r\n\r\nplease\r\n/EX\r\n");
    child_result result = run_child(
        {.command = {MOLVEK_BINARY}, .dir = dir, .environment = {"TZ=" + zone}});
    EXPECT_EQ(exit_status(result), 0) << "TZ=" << zone;
    std::map<std::string, std::string> dates;
    const std::string reply = read_file(dir + "/molvek.in");
    static const std::regex entry("(F[0-9]+) +[0-9]+k ([0-9]{6})");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), entry);
         it != std::sregex_iterator(); ++it)
      dates[(*it)[1]] = (*it)[2];
    EXPECT_EQ(dates.size(), times.size()) << "files missing from the listing, TZ=" << zone;
    return dates;
  }
};

// Checks a listing against localtime_r, and against `want` where one is given.
void expect_listed(dated_files& files, const std::string& zone, const std::vector<time_t>& times,
                   const std::vector<std::string>& want = {}) {
  std::map<std::string, std::string> listed = files.list(times, zone);
  time_zone_guard setting(zone.c_str());
  int wrong = 0;
  for (size_t i = 0; i < times.size() && wrong < 5; ++i) {
    if (!files.held[i]) continue;
    const std::string name = "F" + std::to_string(i);
    const std::string expected = i < want.size() ? want[i] : localtime_digits(times[i]);
    EXPECT_EQ(listed[name], expected) << "TZ=" << zone << ", time " << times[i];
    if (i < want.size()) {
      EXPECT_EQ(want[i], localtime_digits(times[i])) << "zdump disagrees, time " << times[i];
    }
    wrong += listed[name] != expected;
  }
}

// --- installed zones, at the transitions zdump lists ---------------------------

bool is_zone_file(const std::filesystem::path& path) {
  return read_file(path).starts_with("TZif");
}

// Zones whose days are odd or whose rules changed: always among those listed.
const std::vector<std::string>& fixed_zones() {
  static const std::vector<std::string> zones = {
      "Europe/London",      "Atlantic/Reykjavik", "Pacific/Apia",       "Pacific/Kiritimati",
      "America/Havana",     "America/Sao_Paulo",  "Australia/Lord_Howe", "Europe/Moscow",
      "Asia/Kathmandu",     "America/St_Johns",   "Africa/Casablanca",  "Antarctica/Troll",
      "America/Caracas",    "Asia/Pyongyang",     "Pacific/Chatham",    "EST5EDT",
  };
  return zones;
}

struct zdump_line {
  std::string zone;
  time_t when = 0;
  std::string local;  // the six digits of the local date zdump gives
};

int month_number(const std::string& name) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == names[i]) return i + 1;
  return 0;
}

// The transitions of `zones` as `zdump -v` lists them between 1800 and 2040, each at
// its last second before and its first second after.
std::vector<zdump_line> zdump_transitions(const std::vector<std::string>& zones) {
  std::string command = find_program("zdump") + " -v -c 1800,2040";
  for (const std::string& zone : zones) command += " " + zone;
  std::vector<zdump_line> lines;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return lines;
  // "Europe/London  Sun Mar 30 00:59:59 2025 UT = Sun Mar 30 00:59:59 2025 GMT isdst=0 ..."
  static const std::regex line_form(
      "^(\\S+) +\\w+ (\\w+) +(\\d+) (\\d+):(\\d+):(\\d+) (-?\\d+) UT = \\w+ (\\w+) +(\\d+) "
      "\\d+:\\d+:\\d+ (-?\\d+) ");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::cmatch m;
    if (!std::regex_search(buffer, m, line_form)) continue;
    const int64_t days =
        days_from_date(std::stoll(m[7]), static_cast<unsigned>(month_number(m[2])),
                       static_cast<unsigned>(std::stoi(m[3])));
    zdump_line line;
    line.zone = m[1];
    line.when = days * 86'400 + std::stoi(m[4]) * 3600 + std::stoi(m[5]) * 60 + std::stoi(m[6]);
    line.local = six_digits(std::stoll(m[10]), static_cast<unsigned>(month_number(m[8])),
                            static_cast<unsigned>(std::stoi(m[9])));
    lines.push_back(line);
  }
  ::pclose(out);
  return lines;
}

TEST(listed_dates, are_localtimes_at_the_transitions_of_installed_zones) {
  if (find_program("zdump").empty()) GTEST_SKIP() << "zdump is not installed (libc-bin)";
  if (!is_zone_file(std::string(zone_directory) + "/Europe/London"))
    GTEST_SKIP() << "no zone files in " << zone_directory << " (package tzdata)";
  // zdump takes some 30 ms a zone, so all of them are listed only when asked for;
  // otherwise the fixed zones and a sample of the others.
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(zone_directory)) {
    const std::string name = entry.path().lexically_relative(zone_directory).string();
    if (!entry.is_regular_file() || name.starts_with("right/") || name.starts_with("posix/") ||
        !is_zone_file(entry.path()))
      continue;
    others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  const bool every_zone = std::getenv("MOLVEK_EVERY_ZONE") != nullptr;
  const char* start_text = std::getenv("MOLVEK_ZONE_SAMPLE_START");
  const uint64_t start = start_text ? std::strtoull(start_text, nullptr, 10) : std::random_device{}();
  std::mt19937_64 random(start);
  std::shuffle(others.begin(), others.end(), random);
  std::vector<std::string> zones = fixed_zones();
  for (const std::string& zone : others)
    if (every_zone || zones.size() < 48) zones.push_back(zone);
  std::cout << zones.size() << " of " << others.size() << " zones, random start value "
            << start << " (MOLVEK_ZONE_SAMPLE_START; MOLVEK_EVERY_ZONE=1 for all)\n";

  const std::vector<zdump_line> lines = zdump_transitions(zones);
  ASSERT_GT(lines.size(), zones.size());
  std::map<std::string, std::vector<const zdump_line*>> by_zone;
  for (const zdump_line& line : lines) by_zone[line.zone].push_back(&line);
  EXPECT_GE(by_zone["Europe/London"].size(), 400u);  // with British Standard Time 1968-71

  dated_files files;
  size_t listed = 0;
  for (const auto& [zone, transitions] : by_zone) {
    // At most 96 times a zone: every transition where there are fewer.
    const size_t step = transitions.size() / 96 + 1;
    std::vector<time_t> times;
    std::vector<std::string> want;
    for (size_t i = 0; i < transitions.size(); i += step) {
      times.push_back(transitions[i]->when);
      want.push_back(transitions[i]->local);
    }
    SCOPED_TRACE(zone);
    expect_listed(files, zone, times, want);
    listed += times.size();
  }
  std::cout << listed << " transition times listed\n";
}

// --- random TZ rules --------------------------------------------------------------

std::string clock_time(int seconds) {
  std::string text = seconds < 0 ? "-" : "";
  seconds = std::abs(seconds);
  text += std::to_string(seconds / 3600);
  if (seconds % 3600) {
    text += ":" + two_digits(seconds / 60 % 60);
    if (seconds % 60) text += ":" + two_digits(seconds % 60);
  }
  return text;
}

// A rule of one of the three forms of a day, at a time of day that may lie beyond 24h.
std::string random_change(std::mt19937_64& random, int day_of_year, int seconds) {
  std::string day;
  switch (random() % 3) {
    case 0: day = "J" + std::to_string(1 + day_of_year % 365); break;
    case 1: day = std::to_string(day_of_year % 366); break;
    default:
      day = "M" + std::to_string(1 + random() % 12) + "." + std::to_string(1 + random() % 5) +
            "." + std::to_string(random() % 7);
  }
  return day + "/" + clock_time(seconds);
}

// Random rules; a third of them change twice on one day, an hour ahead and back.
std::vector<std::string> random_rules(std::mt19937_64& random, int count) {
  std::vector<std::string> rules = {"AAA-1BBB0,J2/0:30,J2/4", "AAA-1BBB0,J60/23,J60/23:30"};
  const int quarter_hours[] = {0, 15, 30, 45};
  while (static_cast<int>(rules.size()) < count) {
    const int standard = static_cast<int>(random() % 25) - 12;
    const int minutes = quarter_hours[random() % 4];
    const int shift = (1 + static_cast<int>(random() % 8)) * 15 * 60 * (random() % 4 ? 1 : -1);
    std::string rule = "AAA" + clock_time(standard * 3600 + (standard < 0 ? -1 : 1) * minutes * 60);
    rule += "BBB" + clock_time(standard * 3600 - shift);
    if (rules.size() % 3 == 0) {
      const std::string day = "J" + std::to_string(1 + random() % 365);
      const int first = static_cast<int>(random() % 20) * 3600;
      rule += "," + day + "/" + clock_time(first) + "," + day + "/" +
              clock_time(first + 1800 + static_cast<int>(random() % 4) * 3600);
    } else {
      rule += "," + random_change(random, static_cast<int>(random() % 366),
                                  static_cast<int>(random() % 200'000) - 60'000);
      rule += "," + random_change(random, static_cast<int>(random() % 366),
                                  static_cast<int>(random() % 200'000) - 60'000);
    }
    rules.push_back(rule);
  }
  return rules;
}

// The transitions of the zone in force in 2023 and 2024, found to the second, each
// with its last second before, and the whole local day around it every 20 minutes.
std::vector<time_t> times_around_transitions() {
  std::vector<time_t> times;
  const time_t from = days_from_date(2023, 1, 1) * 86'400, to = days_from_date(2025, 1, 1) * 86'400;
  auto offset = [](time_t when) {
    tm local;
    ::localtime_r(&when, &local);
    return local.tm_gmtoff;
  };
  for (time_t when = from; when < to; when += 600) {
    if (offset(when) == offset(when + 600)) continue;
    time_t low = when, high = when + 600;  // the change lies in (low, high]
    while (high - low > 1) {
      time_t middle = low + (high - low) / 2;
      (offset(middle) == offset(low) ? low : high) = middle;
    }
    times.push_back(low);
    times.push_back(high);
    for (time_t around = high - 86'400; around < high + 86'400; around += 1200) times.push_back(around);
  }
  return times;
}

TEST(listed_dates, are_localtimes_under_random_rules_with_two_changes_on_a_day) {
  const char* start_text = std::getenv("MOLVEK_RULE_START");
  const uint64_t start = start_text ? std::strtoull(start_text, nullptr, 10) : std::random_device{}();
  std::cout << "random start value " << start << " (MOLVEK_RULE_START)\n";
  std::mt19937_64 random(start);
  dated_files files;
  size_t listed = 0;
  for (const std::string& rule : random_rules(random, 24)) {
    SCOPED_TRACE(rule);
    std::vector<time_t> times;
    {
      time_zone_guard setting(rule.c_str());
      times = times_around_transitions();
    }
    if (times.empty()) continue;  // a rule whose changes cancel out
    expect_listed(files, rule, times);
    listed += times.size();
  }
  std::cout << listed << " times listed under random rules\n";
  // The rule of two changes on 3 January: an hour ahead at 00:30, back at 04:00 local.
  const time_t third = days_from_date(2024, 1, 3) * 86'400;
  const std::vector<time_t> times = {third - 3600 - 1, third - 1800, third - 1800 + 1,
                                     third + 3 * 3600 - 1, third + 3 * 3600, third + 22 * 3600,
                                     third + 23 * 3600 - 1, third + 23 * 3600};
  expect_listed(files, "AAA-1BBB0,J2/0:30,J2/4", times,
                {"240102", "240103", "240103", "240103", "240103", "240103", "240103", "240104"});
}

// --- extreme times on tmpfs ---------------------------------------------------------

struct extreme_case {
  const char* zone;
  time_t when;
  const char* want;
};

time_t at(int64_t year, unsigned month, unsigned day, int64_t second = 0) {
  return days_from_date(year, month, day) * 86'400 + second;
}

TEST(listed_dates, extreme_times_are_listed_with_the_year_modulo_100) {
  if (tmpfs_dir().path.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm to hold extreme times";
  // 2147485547 is the last year a tm holds; later and earlier times take the UTC date.
  const extreme_case cases[] = {
      {"UTC0", at(1969, 12, 31, 86'399), "691231"},
      {"UTC0", at(0, 2, 29), "000229"},
      {"UTC0", at(-1, 12, 31), "991231"},
      {"UTC0", at(-101, 1, 1), "990101"},
      {"UTC0", at(9999, 12, 31, 86'399), "991231"},
      {"UTC0", at(10'000, 1, 1), "000101"},
      {"UTC0", at(12'345, 6, 7), "450607"},
      {"UTC0", at(2'147'483'648, 3, 1), "480301"},  // year 2^31
      {"UTC0", at(2'147'485'547, 12, 31, 86'399), "471231"},
      {"UTC0", at(2'147'485'548, 1, 1), "480101"},
      {"UTC0", at(-2'147'481'748, 1, 1), "520101"},  // the first year a tm holds
      {"UTC0", at(-2'147'481'749, 12, 31, 86'399), "511231"},
      {"UTC0", time_t{1} << 62, ""},
      {"UTC0", -(time_t{1} << 62), ""},
      {"UTC0", LLONG_MAX, ""},
      {"UTC0", LLONG_MIN, ""},
      // Local where localtime_r converts, UTC past it: 14 hours ahead, the day after.
      {"AAA-14", at(1969, 12, 31, 36'000), "700101"},
      {"AAA-14", at(2'147'485'547, 12, 30, 43'200), "471231"},
      {"AAA-14", at(2'147'485'547, 12, 31, 43'200), "471231"},
      {"BBB12", at(-2'147'481'748, 1, 1, 3600), "520101"},
      {"BBB12", at(2000, 1, 1, 3600), "991231"},
  };
  std::map<std::string, std::vector<size_t>> by_zone;
  for (size_t i = 0; i < std::size(cases); ++i) by_zone[cases[i].zone].push_back(i);
  dated_files files;
  ASSERT_EQ(files.dir, files.memory.path);
  for (const auto& [zone, indexes] : by_zone) {
    std::vector<time_t> times;
    std::vector<std::string> want;
    for (size_t i : indexes) {
      times.push_back(cases[i].when);
      // The ends of time: the UTC calendar's date, checked by its day number.
      want.push_back(cases[i].want);
    }
    std::map<std::string, std::string> listed = files.list(times, zone);
    for (size_t k = 0; k < times.size(); ++k) {
      SCOPED_TRACE(std::string("TZ=") + zone + ", time " + std::to_string(times[k]));
      ASSERT_TRUE(files.held[k]) << "tmpfs did not hold the time";
      const std::string& got = listed["F" + std::to_string(k)];
      ASSERT_EQ(got.size(), 6u);
      if (!want[k].empty()) {
        EXPECT_EQ(got, want[k]);
        continue;
      }
      // Some date whose day number is the time's, whatever its year: the year's last
      // two digits and the month and day must fit one of the 400-year cycle's years.
      const int64_t day_number = times[k] / 86'400 - (times[k] % 86'400 < 0);
      const unsigned month = static_cast<unsigned>(std::stoi(got.substr(2, 2)));
      const unsigned day = static_cast<unsigned>(std::stoi(got.substr(4, 2)));
      // 146,097 days make 400 years: the year is the one of that day number's cycle.
      const int64_t cycles = day_number / 146'097 - (day_number % 146'097 < 0);
      bool found = false;
      for (int64_t year = 1970 + cycles * 400 - 1; year <= 1970 + cycles * 400 + 401; ++year)
        found = found || (days_from_date(year, month, day) == day_number &&
                          two_digits(year) == got.substr(0, 2));
      EXPECT_TRUE(found) << got;
    }
  }
}

}  // namespace

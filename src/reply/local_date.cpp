// The local day cache. A day is kept only when the local-time rules show it whole:
// its midnight, the converted time and its last second share one UTC offset, so
// no transition of daylight saving or of the zone falls inside it. Any other day
// (23 or 25 hours, a midnight that is skipped or repeated) is converted each time.
#include "local_date.h"

namespace {

constexpr time_t day_seconds = 86'400;
constexpr size_t first_days = 64;            // day numbers a new cache has places for
constexpr size_t most_days = 16'384;         // about 45 years of distinct days

local_date date_of(const tm& local) {
  return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
          static_cast<unsigned>(local.tm_mday)};
}

bool same_date(const tm& a, const local_date& b) {
  local_date d = date_of(a);
  return d.year == b.year && d.month == b.month && d.day == b.day;
}

// The day number of `when` counted from the alignment, without overflow at the ends.
time_t day_number(time_t when, time_t alignment) {
  time_t number = when / day_seconds;
  time_t rest = when % day_seconds;
  if (rest < 0) {
    --number;
    rest += day_seconds;
  }
  return rest + alignment >= day_seconds ? number + 1 : number;
}

// The first of the two places of the day number that `when` falls in.
cached_day* places_of(local_day_cache& cache, time_t when) {
  size_t days = cache.places.size() / 2;
  time_t number = day_number(when, cache.alignment);
  size_t index = static_cast<size_t>(number) & (days - 1);
  return &cache.places[2 * index];
}

bool holds(const cached_day& day, time_t when) {
  return day.date.month != 0 && when >= day.start && when < day.start + day_seconds;
}

// The day that holds `when` and `local`, its conversion, when it is a whole one.
bool whole_day_start(time_t when, const tm& local, time_t& start) {
  start = when - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  local_date date = date_of(local);
  time_t last = start + day_seconds - 1;
  tm at_start, at_last;
  return ::localtime_r(&start, &at_start) && ::localtime_r(&last, &at_last) &&
         same_date(at_start, date) && at_start.tm_hour == 0 && at_start.tm_min == 0 &&
         at_start.tm_sec == 0 && same_date(at_last, date) && at_last.tm_hour == 23 &&
         at_last.tm_min == 59 && at_last.tm_sec == 59;
}

// Puts a day into the places of each day number it overlaps, newest first.
void remember(local_day_cache& cache, const cached_day& day) {
  if (!cache.aligned) {
    cache.alignment = (day_seconds - day.start % day_seconds) % day_seconds;
    cache.aligned = true;
  }
  for (time_t when : {day.start, day.start + day_seconds - 1}) {
    cached_day* two = places_of(cache, when);
    if (holds(two[0], day.start) || holds(two[1], day.start)) continue;
    two[1] = two[0];
    two[0] = day;
  }
}

// More places once the misses outnumber them; the days already kept move along.
void grow_if_missing(local_day_cache& cache) {
  size_t days = cache.places.size() / 2;
  if (days != 0 && (++cache.misses <= 2 * days || days >= most_days)) return;
  std::vector<cached_day> kept = std::move(cache.places);
  cache.places.assign(2 * (days == 0 ? first_days : days * 4), cached_day{});
  cache.misses = 0;
  // Oldest first, so that each place keeps its newest two as before.
  for (size_t i = kept.size(); i-- > 0;)
    if (kept[i].date.month != 0) remember(cache, kept[i]);
}

}  // namespace

bool find_local_date(local_day_cache& cache, time_t when, local_date& date) {
  if (!cache.places.empty()) {
    cached_day* two = places_of(cache, when);
    for (int i = 0; i < 2; ++i) {
      if (holds(two[i], when)) {
        date = two[i].date;
        return true;
      }
    }
  }
  tm local;
  if (!::localtime_r(&when, &local)) return false;
  date = date_of(local);
  time_t start;
  if (!whole_day_start(when, local, start)) return true;
  grow_if_missing(cache);
  remember(cache, {start, date});
  return true;
}

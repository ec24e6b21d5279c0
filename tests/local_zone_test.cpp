// Loading the zone of the listed dates: each way TZ names a zone or a rule, a zone
// that is not there, files that are no zone files, and every zone the system has.
#include "reply/local_zone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace {

constexpr const char* zone_directory = "/usr/share/zoneinfo";

// Sets TZ, or unsets it for a null zone, and puts the old value back.
struct zone_variable {
  std::optional<std::string> saved;
  explicit zone_variable(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved = old;
    if (zone) {
      ::setenv("TZ", zone, 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ~zone_variable() {
    if (saved) {
      ::setenv("TZ", saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
};

bool is_zone_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string(magic, 4) == "TZif";
}

const char* source_name(zone_source source) {
  switch (source) {
    case zone_source::zone_file: return "zone_file";
    case zone_source::rule: return "rule";
    case zone_source::utc: return "utc";
    case zone_source::missing: return "missing";
    case zone_source::not_loaded: return "not_loaded";
    case zone_source::malformed: return "malformed";
  }
  return "?";
}

zone_state inspect_with(const char* zone) {
  zone_variable setting(zone);
  return inspect_local_zone();
}

#define SKIP_WITHOUT_ZONES()                                                          \
  do {                                                                                \
    if (!is_zone_file(std::string(zone_directory) + "/Europe/London"))                \
      GTEST_SKIP() << "no zone files in " << zone_directory << " (package tzdata)";   \
  } while (false)

struct zone_case {
  const char* tz;  // null: TZ unset
  zone_source want;
  const char* file;  // the file looked for, "" for none
};

TEST(inspect_local_zone, tells_each_way_the_zone_is_given) {
  SKIP_WITHOUT_ZONES();
  const bool site_zone = is_zone_file("/etc/localtime");
  const zone_case cases[] = {
      {nullptr, site_zone ? zone_source::zone_file : zone_source::utc, "/etc/localtime"},
      {"", zone_source::zone_file, "/usr/share/zoneinfo/Universal"},
      {":", zone_source::utc, ""},
      {"Europe/London", zone_source::zone_file, "/usr/share/zoneinfo/Europe/London"},
      {":Europe/London", zone_source::zone_file, "/usr/share/zoneinfo/Europe/London"},
      {"/usr/share/zoneinfo/Europe/London", zone_source::zone_file,
       "/usr/share/zoneinfo/Europe/London"},
      {"Atlantic/Reykjavik", zone_source::zone_file, "/usr/share/zoneinfo/Atlantic/Reykjavik"},
      // A name that is a rule and a file as well: the file is what the C library takes.
      {"EST5EDT", zone_source::zone_file, "/usr/share/zoneinfo/EST5EDT"},
      {"UTC0", zone_source::rule, "/usr/share/zoneinfo/UTC0"},
      {"AAA-1BBB0,J2/0:30,J2/4", zone_source::rule, "/usr/share/zoneinfo/AAA-1BBB0,J2/0:30,J2/4"},
      {"<+0330>-3:30", zone_source::rule, "/usr/share/zoneinfo/<+0330>-3:30"},
      {":CET-1CEST,M3.5.0,M10.5.0/3", zone_source::rule,
       "/usr/share/zoneinfo/CET-1CEST,M3.5.0,M10.5.0/3"},
      // Typing errors: no such zone, and a name that is only the zones' directory.
      {"Europe/Lndon", zone_source::missing, "/usr/share/zoneinfo/Europe/Lndon"},
      {":Nowhere", zone_source::missing, "/usr/share/zoneinfo/Nowhere"},
      {"/no/such/zone", zone_source::missing, "/no/such/zone"},
      {"Europe", zone_source::missing, "/usr/share/zoneinfo/Europe"},
      {"Europe/London/x", zone_source::missing, "/usr/share/zoneinfo/Europe/London/x"},
      {"AB1", zone_source::missing, "/usr/share/zoneinfo/AB1"},  // two letters are no name
      // Files that are there but hold no zone.
      {"/dev/null", zone_source::malformed, "/dev/null"},
      {"zone.tab", zone_source::malformed, "/usr/share/zoneinfo/zone.tab"},
  };
  for (const zone_case& c : cases) {
    SCOPED_TRACE(c.tz ? std::string("TZ=\"") + c.tz + "\"" : "TZ unset");
    zone_state state = inspect_with(c.tz);
    EXPECT_STREQ(source_name(state.source), source_name(c.want));
    EXPECT_EQ(state.file, c.file);
    EXPECT_EQ(state.error, 0);
  }
}

TEST(inspect_local_zone, a_cut_or_damaged_zone_file_is_malformed) {
  SKIP_WITHOUT_ZONES();
  const std::string london = read_file(std::string(zone_directory) + "/Europe/London");
  temp_dir dir;
  struct damage {
    const char* what;
    std::string bytes;
  };
  const damage cases[] = {
      {"empty", ""},
      {"header only", london.substr(0, 44)},
      {"cut in the first block", london.substr(0, 200)},
      {"cut in the second block", london.substr(0, london.size() / 2 + 600)},
      {"not a zone file", "TZjf" + london.substr(4)},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    const std::string path = dir / "zone";
    write_file(path, d.bytes);
    zone_state state = inspect_with(path.c_str());
    EXPECT_STREQ(source_name(state.source), "malformed");
  }
  // The whole copy is a zone file again.
  const std::string path = dir / "zone";
  write_file(path, london);
  EXPECT_STREQ(source_name(inspect_with(path.c_str()).source), "zone_file");
}

TEST(inspect_local_zone, leaves_the_zone_loaded_for_localtime_r) {
  SKIP_WITHOUT_ZONES();
  zone_variable setting("Europe/London");
  ASSERT_EQ(inspect_local_zone().source, zone_source::zone_file);
  // 1 January 1970, 23:30 UTC: British Standard Time, an hour ahead all year round.
  time_t when = 23 * 3600 + 30 * 60;
  tm local;
  ASSERT_TRUE(::localtime_r(&when, &local));
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 0);
}

// A zone the C library holds that is not what the file holds now. The C library reads
// a zone only when TZ changed since its last load, so a file written after the load
// stands for one it failed to read: the fallback to UTC ("" as its abbreviation), or
// another zone, or the right zone with another abbreviation.
TEST(inspect_local_zone, a_loaded_zone_that_is_not_the_files_is_not_loaded) {
  SKIP_WITHOUT_ZONES();
  const std::string london = read_file(std::string(zone_directory) + "/Europe/London");
  std::string renamed = london;
  const size_t bst = renamed.rfind(std::string("BST\0", 4));
  ASSERT_NE(bst, std::string::npos);
  renamed.replace(bst, 3, "XST");
  struct swap_case {
    const char* what;
    std::optional<std::string> loaded;  // none: the file is absent at the load
    std::string file_then;
  };
  const swap_case cases[] = {
      {"UTC fallback, then London", std::nullopt, london},
      {"UTC fallback, then Reykjavik (GMT now, not always)", std::nullopt,
       read_file(std::string(zone_directory) + "/Atlantic/Reykjavik")},
      {"UTC fallback, then the UTC zone", std::nullopt,
       read_file(std::string(zone_directory) + "/Etc/UTC")},
      {"Paris, then London", read_file(std::string(zone_directory) + "/Europe/Paris"), london},
      {"London, then London with another abbreviation", london, renamed},
  };
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string path = dir / "zone";
    if (c.loaded) write_file(path, *c.loaded);
    zone_variable setting(path.c_str());
    ::tzset();
    write_file(path, c.file_then);
    zone_state state = inspect_local_zone();
    EXPECT_STREQ(source_name(state.source), "not_loaded");
    EXPECT_EQ(state.error, 0);
  }
}

// Every zone file installed, with and without leap seconds: a sound load is never
// taken for a failed one.
TEST(inspect_local_zone, every_installed_zone_loads) {
  SKIP_WITHOUT_ZONES();
  int zones = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(zone_directory)) {
    if (!entry.is_regular_file() || !is_zone_file(entry.path())) continue;
    const std::string name = entry.path().lexically_relative(zone_directory).string();
    SCOPED_TRACE(name);
    zone_state state = inspect_with(name.c_str());
    EXPECT_STREQ(source_name(state.source), "zone_file");
    ++zones;
  }
  std::cout << zones << " installed zone files loaded and checked\n";
  EXPECT_GT(zones, 300);
}

}  // namespace

// Loading the zone and proving the load: the zone file is read here too, and the C
// library's conversion must give each of the file's offsets, kinds and abbreviations
// on both sides of each transition. A library that fell back to UTC (or to a rule made
// from TZ's letters) gives TZ's leading letters or "" as abbreviation, and never all of
// the file's offsets, so it is found whatever the zone's rule is.
#include "local_zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <vector>

#include "run/run_failure.h"
#include "run/unique_fd.h"

namespace {

// Where the C library looks for a zone name that is not a path (glibc's TZDIR).
constexpr const char* default_zone_directory = "/usr/share/zoneinfo";
// The site-wide zone when TZ is unset.
constexpr const char* default_zone_file = "/etc/localtime";
// Far beyond any zone file; a larger one is not read at all.
constexpr size_t largest_zone_file = 16 * 1024 * 1024;

struct local_time_type {
  int64_t offset = 0;  // seconds east of UTC
  bool daylight = false;
  std::string abbreviation;
};

// The part of a zone file the C library converts with: its transitions and types.
struct zone_table {
  std::vector<int64_t> transitions;  // ascending
  std::vector<size_t> type_of;       // the type from each transition on
  std::vector<local_time_type> types;
};

// Whether `tz` is a rule the C library parses: a name of at least three letters (or a
// quoted <...> one) followed by an offset that starts with a sign or a digit.
bool is_rule(std::string_view tz) {
  size_t i = 0;
  if (!tz.empty() && tz[0] == '<') {
    size_t end = tz.find('>');
    if (end == std::string_view::npos || end < 4) return false;
    for (size_t k = 1; k < end; ++k) {
      unsigned char c = static_cast<unsigned char>(tz[k]);
      if (!std::isalnum(c) && c != '+' && c != '-') return false;
    }
    i = end + 1;
  } else {
    while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i]))) ++i;
    if (i < 3) return false;
  }
  return i < tz.size() &&
         (tz[i] == '+' || tz[i] == '-' || std::isdigit(static_cast<unsigned char>(tz[i])));
}

// Reads the file whole: 0; ENOENT when there is no zone file by that name (a directory
// counts as none); EINVAL for what cannot be one (a device, a FIFO, a huge file); or
// the errno of the failure.
int read_whole(const std::string& path, std::vector<unsigned char>& bytes) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.fd < 0) return errno == ENOTDIR || errno == ENAMETOOLONG ? ENOENT : errno;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return ENOENT;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > largest_zone_file)
    return EINVAL;
  bytes.resize(static_cast<size_t>(st.st_size) + 1);  // one more shows the end was met
  size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (bytes.size() > largest_zone_file) return EINVAL;
      bytes.resize(bytes.size() * 2);
    }
    ssize_t got = ::read(fd.fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return 0;
}

struct byte_reader {
  const std::vector<unsigned char>& bytes;
  size_t at = 0;
  bool ok = true;

  bool has(size_t n) const { return ok && bytes.size() - at >= n; }
  uint64_t big_endian(size_t width) {
    if (!has(width)) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    at += width;
    return value;
  }
  void skip(uint64_t n) {
    if (!ok || n > bytes.size() - at) {
      ok = false;
      return;
    }
    at += static_cast<size_t>(n);
  }
};

struct header_counts {
  uint64_t utc_indicators = 0, standard_indicators = 0, leaps = 0, times = 0, types = 0,
           characters = 0;
};

bool read_header(byte_reader& in, char& version, header_counts& counts) {
  if (!in.has(44) || std::memcmp(&in.bytes[in.at], "TZif", 4) != 0) return false;
  version = static_cast<char>(in.bytes[in.at + 4]);
  in.skip(20);
  counts.utc_indicators = in.big_endian(4);
  counts.standard_indicators = in.big_endian(4);
  counts.leaps = in.big_endian(4);
  counts.times = in.big_endian(4);
  counts.types = in.big_endian(4);
  counts.characters = in.big_endian(4);
  return in.ok;
}

// The data block after a header, with times `width` bytes wide; false when malformed.
bool read_block(byte_reader& in, const header_counts& counts, size_t width, zone_table& zone) {
  if (counts.types == 0 || counts.characters == 0 || counts.times > in.bytes.size() ||
      counts.types > 256 || counts.characters > in.bytes.size())
    return false;
  zone.transitions.clear();
  zone.type_of.clear();
  zone.types.clear();
  for (uint64_t i = 0; i < counts.times; ++i) {
    uint64_t raw = in.big_endian(width);
    int64_t when = width == 8 ? static_cast<int64_t>(raw)
                              : static_cast<int64_t>(static_cast<int32_t>(raw));
    if (!zone.transitions.empty() && when <= zone.transitions.back()) return false;
    zone.transitions.push_back(when);
  }
  for (uint64_t i = 0; i < counts.times; ++i) {
    uint64_t type = in.big_endian(1);
    if (type >= counts.types) return false;
    zone.type_of.push_back(static_cast<size_t>(type));
  }
  std::vector<uint64_t> name_at;
  for (uint64_t i = 0; i < counts.types; ++i) {
    local_time_type type;
    type.offset = static_cast<int32_t>(static_cast<uint32_t>(in.big_endian(4)));
    uint64_t daylight = in.big_endian(1);
    name_at.push_back(in.big_endian(1));
    if (daylight > 1 || name_at.back() >= counts.characters) return false;
    type.daylight = daylight == 1;
    zone.types.push_back(type);
  }
  if (!in.has(static_cast<size_t>(counts.characters))) return false;
  const char* characters = reinterpret_cast<const char*>(&in.bytes[in.at]);
  for (size_t i = 0; i < zone.types.size(); ++i) {
    size_t start = static_cast<size_t>(name_at[i]);
    const void* end = std::memchr(characters + start, '\0', counts.characters - start);
    if (!end) return false;
    zone.types[i].abbreviation.assign(characters + start, static_cast<const char*>(end));
  }
  in.skip(counts.characters);
  in.skip(counts.leaps * (width + 4));
  in.skip(counts.standard_indicators);
  in.skip(counts.utc_indicators);
  return in.ok;
}

// The zone as a reader of 64-bit times takes it: the second, 64-bit block of a file of
// version 2 or later, or else the only one.
bool parse_zone_file(const std::vector<unsigned char>& bytes, zone_table& zone) {
  byte_reader in{bytes};
  char version = 0;
  header_counts counts;
  if (!read_header(in, version, counts)) return false;
  if (version == '\0') return read_block(in, counts, 4, zone);
  zone_table first;
  if (!read_block(in, counts, 4, first) || !read_header(in, version, counts)) return false;
  return read_block(in, counts, 8, zone);
}

// Whether localtime_r gives `type` at `when`; a time it cannot convert proves nothing.
bool converts_as(time_t when, const local_time_type& type) {
  tm local;
  if (!::localtime_r(&when, &local)) return true;
  return local.tm_gmtoff == type.offset && (local.tm_isdst > 0) == type.daylight &&
         local.tm_zone && type.abbreviation == local.tm_zone;
}

// Whether the C library's zone is the file's: before the first transition the first
// standard-time type (the first type if all are daylight), from each transition on its
// type up to the last. From the last on the file's own rule applies, which only a
// loaded file holds; the transitions before it already tell a fallback.
bool loaded_as_in_file(const zone_table& zone) {
  size_t first = 0;
  while (first < zone.types.size() && zone.types[first].daylight) ++first;
  if (first == zone.types.size()) first = 0;
  const std::vector<int64_t>& at = zone.transitions;
  if (at.empty()) return converts_as(0, zone.types[first]);
  if (at[0] > INT64_MIN && !converts_as(at[0] - 1, zone.types[first])) return false;
  for (size_t i = 0; i + 1 < at.size(); ++i) {
    const local_time_type& type = zone.types[zone.type_of[i]];
    if (!converts_as(at[i], type) || !converts_as(at[i + 1] - 1, type)) return false;
  }
  return true;
}

zone_state inspect_or_throw() {
  zone_state state;
  const char* tz = std::getenv("TZ");
  // The file the C library tries, as it names it: TZ without its leading colon, the
  // zone "Universal" for an empty TZ, the site-wide zone for none.
  std::string name = !tz ? default_zone_file : *tz == '\0' ? "Universal" : tz + (*tz == ':');
  ::tzset();
  if (name.empty()) return state;  // TZ=":": UTC
  if (name[0] == '/') {
    state.file = name;
  } else {
    const char* directory = std::getenv("TZDIR");
    state.file = directory && *directory ? directory : default_zone_directory;
    state.file += "/" + name;
  }
  std::vector<unsigned char> bytes;
  int error = read_whole(state.file, bytes);
  if (error == ENOENT) {
    if (!tz || *tz == '\0') state.source = zone_source::utc;
    else state.source = is_rule(name) ? zone_source::rule : zone_source::missing;
    return state;
  }
  zone_table zone;
  if (error == EINVAL || (error == 0 && !parse_zone_file(bytes, zone))) {
    state.source = zone_source::malformed;
  } else if (error != 0) {
    state.source = zone_source::not_loaded;
    state.error = error;
  } else {
    state.source = loaded_as_in_file(zone) ? zone_source::zone_file : zone_source::not_loaded;
  }
  return state;
}

}  // namespace

zone_state inspect_local_zone() {
  try {
    return inspect_or_throw();
  } catch (const std::bad_alloc&) {
    zone_state state;
    state.source = zone_source::not_loaded;
    state.error = ENOMEM;
    return state;
  }
}

void load_local_zone() {
  zone_state state = inspect_local_zone();
  if (state.source == zone_source::not_loaded)
    stop_run(failure_cause::zone_not_loaded, "the time zone file", state.error);
  if (state.source == zone_source::malformed)
    stop_run(failure_cause::zone_not_loaded, "the time zone file", EINVAL);
}

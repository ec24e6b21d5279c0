// Loading the zone and proving the load: the zone file is read here too, and the C
// library's conversion must give each of the file's offsets, kinds and abbreviations
// on both sides of each transition. A library that fell back to UTC (or to a rule made
// from TZ's letters) gives TZ's leading letters or "" as abbreviation, and never all of
// the file's offsets, so it is found whatever the zone's rule is. The run's load
// throws nothing and allocates only the file's path and buffer, with malloc: it comes
// before the memory reserve, where even a throw may find no memory.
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
#include <memory>
#include <string_view>

#include "base/unique_fd.h"

namespace {

// Where the C library looks for a zone name that is not a path (glibc's TZDIR).
constexpr const char* default_zone_directory = "/usr/share/zoneinfo";
// The site-wide zone when TZ is unset.
constexpr const char* default_zone_file = "/etc/localtime";
// Far beyond any zone file; a larger one is not read at all.
constexpr size_t largest_zone_file = 16 * 1024 * 1024;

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

using file_bytes = std::unique_ptr<unsigned char, malloc_free>;

// Reads the file whole into `bytes`: 0; ENOENT when there is no zone file by that name
// (a directory counts as none); EINVAL for what cannot be one (a device, a FIFO, a huge
// file); or the errno of the failure, ENOMEM for no buffer.
int read_whole(const char* path, file_bytes& bytes, size_t& size) {
  unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.fd < 0) return errno == ENOTDIR || errno == ENAMETOOLONG ? ENOENT : errno;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return ENOENT;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > largest_zone_file)
    return EINVAL;
  // One byte more than the size shows that the end was met.
  const size_t room = static_cast<size_t>(st.st_size) + 1;
  bytes.reset(static_cast<unsigned char*>(std::malloc(room)));
  if (!bytes) return ENOMEM;
  size = 0;
  while (true) {
    ssize_t got = ::read(fd.fd, bytes.get() + size, room - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    size += static_cast<size_t>(got);
    if (size == room) return EINVAL;  // grew while read: no zone file to trust
  }
}

// The data block of a zone file that a reader of 64-bit times converts with, read in
// place: its transitions, the type from each on, and the types with their names.
struct zone_view {
  const unsigned char* bytes = nullptr;
  size_t width = 0;  // of a transition time: 4 or 8
  size_t times_at = 0, type_of_at = 0, types_at = 0, names_at = 0;
  uint64_t times = 0, types = 0, name_bytes = 0;

  uint64_t big_endian(size_t at, size_t n) const {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | bytes[at + i];
    return value;
  }
  int64_t transition(uint64_t i) const {
    uint64_t raw = big_endian(times_at + i * width, width);
    return width == 8 ? static_cast<int64_t>(raw) : int64_t{static_cast<int32_t>(raw)};
  }
  uint64_t type_of(uint64_t i) const { return bytes[type_of_at + i]; }
  int64_t offset(uint64_t type) const {
    return static_cast<int32_t>(static_cast<uint32_t>(big_endian(types_at + type * 6, 4)));
  }
  bool daylight(uint64_t type) const { return bytes[types_at + type * 6 + 4] == 1; }
  const char* name(uint64_t type) const {
    return reinterpret_cast<const char*>(bytes + names_at + bytes[types_at + type * 6 + 5]);
  }
};

struct header_counts {
  uint64_t utc_indicators = 0, standard_indicators = 0, leaps = 0, times = 0, types = 0,
           name_bytes = 0;
};

// The header at `at`, and `at` moved past it; false when there is none.
bool read_header(const unsigned char* bytes, size_t size, size_t& at, char& version,
                 header_counts& counts) {
  if (size - at < 44 || std::memcmp(bytes + at, "TZif", 4) != 0) return false;
  version = static_cast<char>(bytes[at + 4]);
  uint64_t* fields[] = {&counts.utc_indicators, &counts.standard_indicators, &counts.leaps,
                        &counts.times, &counts.types, &counts.name_bytes};
  for (int f = 0; f < 6; ++f) {
    uint64_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | bytes[at + 20 + 4 * f + i];
    *fields[f] = value;
  }
  at += 44;
  return true;
}

// The data block after a header, with times `width` bytes wide, checked whole, and
// `at` moved past it; false when it is malformed or cut short.
bool read_block(const unsigned char* bytes, size_t size, size_t& at, const header_counts& counts,
                size_t width, zone_view& zone) {
  if (counts.types == 0 || counts.types > 256 || counts.name_bytes == 0) return false;
  const uint64_t length = counts.times * (width + 1) + counts.types * 6 + counts.name_bytes +
                          counts.leaps * (width + 4) + counts.standard_indicators +
                          counts.utc_indicators;
  if (length > size - at) return false;
  zone.bytes = bytes;
  zone.width = width;
  zone.times = counts.times;
  zone.types = counts.types;
  zone.name_bytes = counts.name_bytes;
  zone.times_at = at;
  zone.type_of_at = at + counts.times * width;
  zone.types_at = zone.type_of_at + counts.times;
  zone.names_at = zone.types_at + counts.types * 6;
  at += length;
  for (uint64_t i = 0; i < zone.times; ++i) {
    if (i > 0 && zone.transition(i) <= zone.transition(i - 1)) return false;
    if (zone.type_of(i) >= zone.types) return false;
  }
  for (uint64_t type = 0; type < zone.types; ++type) {
    const unsigned char* info = bytes + zone.types_at + type * 6;
    if (info[4] > 1 || info[5] >= zone.name_bytes) return false;
    if (!std::memchr(bytes + zone.names_at + info[5], '\0', zone.name_bytes - info[5]))
      return false;
  }
  return true;
}

// The zone as a reader of 64-bit times takes it: the second, 64-bit block of a file of
// version 2 or later, or else the only one.
bool parse_zone_file(const unsigned char* bytes, size_t size, zone_view& zone) {
  size_t at = 0;
  char version = 0;
  header_counts counts;
  if (!read_header(bytes, size, at, version, counts)) return false;
  if (version == '\0') return read_block(bytes, size, at, counts, 4, zone);
  zone_view first;
  return read_block(bytes, size, at, counts, 4, first) &&
         read_header(bytes, size, at, version, counts) &&
         read_block(bytes, size, at, counts, 8, zone);
}

// Whether localtime_r gives `type` at `when`; a time it cannot convert proves nothing.
bool converts_as(int64_t when, const zone_view& zone, uint64_t type) {
  const time_t at = static_cast<time_t>(when);
  tm local;
  if (!::localtime_r(&at, &local)) return true;
  return local.tm_gmtoff == zone.offset(type) && (local.tm_isdst > 0) == zone.daylight(type) &&
         local.tm_zone && std::strcmp(local.tm_zone, zone.name(type)) == 0;
}

// Whether the C library's zone is the file's: before the first transition the first
// standard-time type (the first type if all are daylight), from each transition on its
// type up to the last. From the last on the file's own rule applies, which only a
// loaded file holds; the transitions before it already tell a fallback.
bool loaded_as_in_file(const zone_view& zone) {
  uint64_t first = 0;
  while (first < zone.types && zone.daylight(first)) ++first;
  if (first == zone.types) first = 0;
  if (zone.times == 0) return converts_as(0, zone, first);
  const int64_t start = zone.transition(0);
  if (start > INT64_MIN && !converts_as(start - 1, zone, first)) return false;
  for (uint64_t i = 0; i + 1 < zone.times; ++i) {
    const uint64_t type = zone.type_of(i);
    if (!converts_as(zone.transition(i), zone, type) ||
        !converts_as(zone.transition(i + 1) - 1, zone, type))
      return false;
  }
  return true;
}

// The zone file the C library tries, into `path`: TZ without its leading colon, the
// zone "Universal" for an empty TZ, the site-wide zone for none; null for TZ=":". False
// when there is no memory for it.
bool zone_file_path(const char* tz, zone_path& path) noexcept {
  const char* name = !tz ? default_zone_file : *tz == '\0' ? "Universal" : tz + (*tz == ':');
  path.reset();
  if (*name == '\0') return true;
  const char* directory = "";
  if (name[0] != '/') {
    directory = std::getenv("TZDIR");
    if (!directory || !*directory) directory = default_zone_directory;
  }
  const size_t directory_length = std::strlen(directory), name_length = std::strlen(name);
  const size_t slash = name[0] == '/' ? 0 : 1;
  path.reset(static_cast<char*>(std::malloc(directory_length + slash + name_length + 1)));
  if (!path) return false;
  std::memcpy(path.get(), directory, directory_length);
  if (slash) path.get()[directory_length] = '/';
  std::memcpy(path.get() + directory_length + slash, name, name_length + 1);
  return true;
}

// Loads the zone (tzset) and checks it, with `path` the file looked for; `error` for
// not_loaded. Allocates only the file's path and buffer, and throws nothing.
zone_source check_zone(zone_path& path, int& error) noexcept {
  error = 0;
  const char* tz = std::getenv("TZ");
  ::tzset();
  if (!zone_file_path(tz, path)) {
    error = ENOMEM;
    return zone_source::not_loaded;
  }
  if (!path) return zone_source::utc;  // TZ=":"
  file_bytes bytes;
  size_t size = 0;
  const int read_error = read_whole(path.get(), bytes, size);
  if (read_error == ENOENT) {
    if (!tz || *tz == '\0') return zone_source::utc;
    return is_rule(tz + (*tz == ':')) ? zone_source::rule : zone_source::missing;
  }
  if (read_error == EINVAL) return zone_source::malformed;
  if (read_error != 0) {
    error = read_error;
    return zone_source::not_loaded;
  }
  zone_view zone;
  if (!parse_zone_file(bytes.get(), size, zone)) return zone_source::malformed;
  return loaded_as_in_file(zone) ? zone_source::zone_file : zone_source::not_loaded;
}

}  // namespace

zone_state inspect_local_zone() {
  zone_path path;
  zone_state state;
  state.source = check_zone(path, state.error);
  if (path) state.file = path.get();
  return state;
}

bool load_local_zone(zone_refusal& refusal) noexcept {
  const zone_source source = check_zone(refusal.file, refusal.error);
  if (source == zone_source::malformed) refusal.cause = failure_cause::zone_malformed;
  return source != zone_source::not_loaded && source != zone_source::malformed;
}

// Fuzzing the directory table loader: any configuration file either loads into
// records whose fields keep to their limits, or stops the run as the rules say.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/directory_table.h"
#include "fuzz_support.h"
#include "base/run_failure.h"

namespace {

// Whether a field read with `limit` could have come from the reader: short enough,
// no character 0, and a line feed only as its last character. A field kept as read
// (a description) may hold top-bit bytes, but none that reads as 0 or a line end.
bool is_read_field(const std::string& field, size_t limit, bool as_read) {
  if (field.size() >= limit) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if ((c > 127 && !as_read) || (c & 127) == 0 || c == 0x8a) return false;
    if (c == '\n' && i + 1 != field.size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memory_file(data, size);
  try {
    directory_table table = load_directory_table(descriptor_path(fd));
    for (const directory_record& record : table.records) {
      if (static_cast<unsigned char>(record.id) > 127 || record.id == ';') std::abort();
      if (!is_read_field(record.path, path_line_limit, false)) std::abort();
      if (!is_read_field(record.description, description_line_limit, true)) std::abort();
    }
  } catch (const run_failure&) {
    // A record without its path or description line: expected for such files.
  }
  ::close(fd);
  return 0;
}

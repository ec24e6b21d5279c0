// Only the first three bytes are read: the mark counts only at the very start of a
// file, where an editor saving as UTF-8 puts it.
#include "byte_order_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "run/run_server.h"
#include "base/unique_fd.h"

bool starts_with_byte_order_mark(const std::string& name) {
  unique_fd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) return false;
  char start[3];
  size_t got = 0;
  while (got < sizeof start) {
    ssize_t n = ::read(file.fd, start + got, sizeof start - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof start && byte_order_mark == std::string_view(start, sizeof start);
}

input_marks find_byte_order_marks(const fixed_names& names) {
  input_marks marks;
  marks.exclusions = starts_with_byte_order_mark(names.exclusions);
  marks.config = starts_with_byte_order_mark(names.config);
  marks.requests = starts_with_byte_order_mark(names.requests);
  return marks;
}

// Directory listings: entries are formatted and written as the search yields them,
// never sorted; what the listing cache keeps is the rows written, not the entries.
#include "listing.h"

#include <array>
#include <climits>
#include <cstring>

#include "listing_cache.h"
#include "base/on_disk_text.h"
#include "base/text_file.h"
#include "base/line_text.h"

namespace {

constexpr std::string_view row_separator = " | ";

// "00" to "99", so that digits are made two at a time.
constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `value` right-aligned in at least `width` places filled with `pad`.
char* put_digits(char* out, uint64_t value, size_t width, char pad) {
  char digits[20];
  char* start = digits + sizeof digits;
  char* p = start;
  while (value >= 100) {
    p -= 2;
    std::memcpy(p, &digit_pairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, &digit_pairs[2 * value], 2);
  } else {
    *--p = static_cast<char>('0' + value);
  }
  size_t n = static_cast<size_t>(start - p);
  for (size_t i = n; i < width; ++i) *out++ = pad;
  std::memcpy(out, p, n);
  return out + n;
}

// Writes `value` in at least two places, a leading 0 where it has one digit.
char* put_two_digits(char* out, uint64_t value) {
  if (value >= 100) return put_digits(out, value, 2, '0');
  std::memcpy(out, &digit_pairs[2 * value], 2);
  return out + 2;
}

}  // namespace

uint64_t size_k(uint64_t size) {
  uint64_t k = size / 1000 + (size % 1000 >= 500 ? 1 : 0);
  return k == 0 ? 1 : k;
}

char* format_listing_entry(const file_entry& entry, char* out) {
  constexpr size_t name_width = 12;
  // A listed name is at most NAME_MAX characters; a longer one is cut, never overrun.
  size_t name_size = entry.name.size() < NAME_MAX ? entry.name.size() : NAME_MAX;
  std::memcpy(out, entry.name.data(), name_size);
  char* p = out + name_size;
  if (name_size < name_width) {
    std::memset(p, ' ', name_width - name_size);
    p += name_width - name_size;
  }
  *p++ = ' ';
  p = put_digits(p, size_k(entry.size), 3, ' ');
  *p++ = 'k';
  *p++ = ' ';
  int64_t year = entry.year % 100;  // 00 to 99 for any year, below 0 too
  if (year < 0) year += 100;
  p = put_two_digits(p, static_cast<uint64_t>(year));
  p = put_two_digits(p, entry.month);
  return put_two_digits(p, entry.day);
}

void write_directory_line(text_writer& replies, const directory_record& record) {
  write_raw(replies, on_disk<"Directory ">);
  write_char(replies, shown_id(record));
  write_raw(replies, on_disk<" -> ">);
  write_text(replies, record.description);
}

namespace {

// Writes the rows of the directory that `target` names, through to the closing empty
// line. False when the directory exists but cannot be read, or when it shows the reply
// file, so that such a listing is never recorded: a later one looks again, as a run
// without the cache would, and sees the reply file's size of then.
// A failure that may pass (no memory, no descriptor) throws and ends the run.
bool write_rows(text_writer& replies, search_target target, listing_cache& cache) {
  directory_search search;
  search_start start = start_search(std::move(target), search, cache.names);
  bool shows_reply_file = false;
  if (start == search_start::not_found) {
    write_raw(replies, on_disk<"Directory not found!\n">);
  } else {
    int position = 0;
    file_entry entry;
    char row[listing_entry_limit + row_separator.size()];
    while (start == search_start::found && next_entry(search, entry)) {
      shows_reply_file |= entry.inode == cache.reply_inode && entry.device == cache.reply_device;
      char* end = format_listing_entry(entry, row);
      position = position == 3 ? 1 : position + 1;
      std::string_view after = position == 3 ? std::string_view("\n") : row_separator;
      std::memcpy(end, after.data(), after.size());
      // A listed name holds no line feed: the row's only one is its last character.
      write_line(replies, std::string_view(row, static_cast<size_t>(end - row) + after.size()));
    }
    if (position != 3) write_char(replies, '\n');
  }
  write_char(replies, '\n');
  return start != search_start::failed && !shows_reply_file;
}

}  // namespace

void write_listing(text_writer& replies, const directory_record& record, listing_cache& cache) {
  write_directory_line(replies, record);
  // The path is mapped once: a drive entry is looked up once per listing.
  search_target target = map_search_path(without_line_end(record.path));
  std::string key = listing_key(target);
  write_through_cache(cache, key, replies,
                      [&] { return write_rows(replies, std::move(target), cache); });
}

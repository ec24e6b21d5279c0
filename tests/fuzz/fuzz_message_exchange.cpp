// Fuzzing message exchange: any request file is answered to its end, one reply per
// message, each closed by its closing lines, with no crash and nothing left behind.
//
// Input: byte 0 holds switches (bit 0: empty directory table, bit 1: an exclusion
// list, bit 2: the listing cache on); the rest is the request file.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "fuzz_support.h"
#include "reply/listing_cache.h"
#include "run/process_message.h"
#include "base/run_failure.h"
#include "base/text_file.h"

namespace {

directory_table fuzz_table() {
  const std::string files = scratch_dir() + "/files/\n";
  directory_table table;
  table.records = {
      {'A', files, "General files\n"},
      {'B', "C:\\GONE\\\n", "Missing files\n"},
      {'\n', files, "Line-end identifier\n"},
      {'C', files, "No line end"},
      {'\0', files, "Never shown\n"},
      {'a', scratch_dir() + "/FILES/R\n", "Lower case, names from R\n"},
  };
  return table;
}

// The reply file's bytes so far.
std::string reply_bytes(text_writer& replies) {
  flush_text(replies);
  off_t size = ::lseek(replies.fd, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (::pread(replies.fd, bytes.data(), bytes.size(), 0) != size) std::abort();
  return bytes;
}

size_t count_lines(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool empty_table = data[0] & 1;
  static const directory_table full = fuzz_table();
  const directory_table none;
  exclusion_list exclusions;
  if (data[0] & 2) exclusions = exclusion_list("-B\n");
  listing_cache cache;

  text_reader requests;
  attach_text_read(memory_file(data + 1, size - 1), requests);
  text_writer replies;
  attach_text_write(memory_file(nullptr, 0), replies);
  // With bit 4 the cache reads the replies back and records; without, it records nothing.
  if (data[0] & 4) attach_listing_cache(cache, replies);
  reply_tables tables{empty_table ? none : full, exclusions, cache};

  size_t messages = 0;
  try {
    messages = answer_requests(requests, replies, tables);
  } catch (const run_failure&) {
    // Expected only for an empty table, at the first message, before any closing line.
    if (!empty_table || count_lines(reply_bytes(replies), "\r\n/EX\r\n") != 0) std::abort();
    return 0;
  }
  if (empty_table && messages > 0) std::abort();
  const std::string replied = reply_bytes(replies);
  if (messages > 0 && !replied.ends_with(")\r\n/EX\r\n")) std::abort();
  if (messages == 0 && !replied.empty()) std::abort();
  // Every written line starts with a keyword or comes from the tables, and no value
  // holds a line end before its last character: each "/EX" line is a closing one.
  if (count_lines(replied, "\r\n/EX\r\n") != messages) std::abort();
  return 0;
}

// Reply bodies: the menu or the listings, each followed by its fixed text, which
// is written exactly as the BBS users have always seen it, CR LF already in place.
#include "reply_body.h"

#include <algorithm>
#include <array>
#include <vector>

#include "listing.h"
#include "listing_cache.h"
#include "base/on_disk_text.h"
#include "base/run_failure.h"
#include "base/text_file.h"

namespace {

constexpr std::string_view usage_text = on_disk<
    "\n\tA MOLVEK message subject with \"-\", "
    "followed by the directory ID/s,\n\treturns "
    "a message containing the file listings.  Up"
    " to five (5)\n\tdirectories can be requested"
    " in a message.  As an example, this\n\tmessage"
    " would request a listing for directories A,"
    " D, E, 2, and 8:\n\n\tSP MOLVEK @ BBS  "
    "(Title/Subject)-> -ade28\n\n">;

constexpr std::string_view file_request_text = on_disk<
    "\n\tTo request a file send an TARPEN message,"
    " using ZUK download\n\tformat, with the file"
    "name as the subject.  The following example"
    "\n\twould return \"README.DOC\" in directory"
    " \"A\":\n\n\tSP TARPEN @ BBS  (Title/Subject"
    ")->da readme.doc\n\n">;

bool is_shown(const reply_tables& tables, const directory_record& record) {
  return !is_excluded(tables.exclusions, record.id);
}

// The records that a request for `request_set` lists, shown and in table order, each
// once: looked up by identifier, not by walking the table. The identifier 0 occurs in
// every text, and so is always excluded.
std::vector<uint32_t> requested_records(const reply_tables& tables,
                                        std::string_view request_set) {
  const identifier_index& index = records_by_id(tables.directories);
  std::array<bool, 256> asked{};
  std::vector<uint32_t> records;
  for (char c : request_set) {
    auto id = static_cast<unsigned char>(c);
    if (asked[id] || is_excluded(tables.exclusions, c)) continue;
    asked[id] = true;
    records.insert(records.end(), index.order.begin() + index.start[id],
                   index.order.begin() + index.start[id + 1]);
  }
  std::sort(records.begin(), records.end());
  return records;
}

// A menu line for every directory that is shown.
void write_directory_menu(text_writer& replies, const reply_tables& tables) {
  for (const directory_record& record : tables.directories.records) {
    if (is_shown(tables, record)) write_directory_line(replies, record);
  }
}

// The menu and the usage text, which the cache replays once it has recorded them.
void write_menu_body(text_writer& replies, const reply_tables& tables) {
  write_through_cache(tables.listings, menu_key, replies, [&] {
    write_directory_menu(replies, tables);
    write_usage_text(replies);
    return true;
  });
}

}  // namespace

void write_usage_text(text_writer& replies) {
  write_raw(replies, usage_text);
}

void write_file_request_text(text_writer& replies) {
  write_raw(replies, file_request_text);
}


void write_reply_body(text_writer& replies, const reply_tables& tables,
                      bool request_present, std::string_view request_set) {
  if (tables.directories.records.empty())
    stop_run(failure_cause::empty_table, config_file_name, 0);
  if (request_present) {
    for (uint32_t i : requested_records(tables, request_set))
      write_listing(replies, tables.directories.records[i], tables.listings);
    write_file_request_text(replies);
  } else {
    write_menu_body(replies, tables);
  }
}

// Whatever a BBS user types ends up in the request file: one table of hostile inputs,
// each run end to end, with the exit status and the exact reply bytes the rules give.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/reply_texts.h"
#include "support/test_support.h"

namespace {

// --- the reply texts, as they stand on disk ----------------------------------

const std::string usage_on_disk = crlf(usage_text);
const std::string file_request_on_disk = crlf(file_request_text);

std::string closing(const std::string& bbs_name) { return crlf(reply_closing(bbs_name)); }

std::string menu_line(char id, const std::string& description) {
  return std::string("Directory ") + id + " -> " + description + "\r\n";
}

// The listing of a directory that exists and holds nothing to list.
std::string empty_listing(char id, const std::string& description) {
  return menu_line(id, description) + "\r\n\r\n";
}

std::string not_found_listing(char id, const std::string& description) {
  return menu_line(id, description) + "Directory not found!\r\n\r\n";
}

// Three directories: one empty, one missing, one whose files a case may choose.
const std::string base_config =
    "Settings of the BBS\r\n*** EOF\r\n"
    "A\r\nEMPTY\\\r\nGeneral files\r\n"
    "B\r\nC:\\GONE\\\r\nOld files\r\n"
    "C\r\nLISTED\\\r\nListed files\r\n"
    "*** EOF\r\nnot read\r\n";
const std::string base_menu = menu_line('A', "General files") + menu_line('B', "Old files") +
                              menu_line('C', "Listed files");

// The reply to a message with no header lines that the reply keeps.
std::string bare_menu_reply() { return "\r\n" + base_menu + usage_on_disk + closing(""); }

std::string message(const std::string& subject) {
  return request_message("SENDER", subject, "body");
}

const std::string reply_head = crlf(hub_reply_header + "\n");

const std::string earlier_reply = "reply of an earlier run\r\n";

// A modification time for listed files, and the six digits it shows as here.
constexpr time_t listed_mtime = 1000000000;  // 2001-09-09 UTC
std::string listed_date() {
  tm local{};
  time_t t = listed_mtime;
  localtime_r(&t, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

struct bad_input_case {
  std::string name;
  std::string requests;  // the request file is these bytes written `repeat` times
  size_t repeat = 1;
  std::string config = base_config;
  std::vector<std::string> words;
  std::vector<std::string> listed_names;  // files of 12,300 bytes in LISTED/
  int status = 0;
  std::string reply;  // what molvek.in holds afterwards
  long rss_limit_kb = 0;
};

// Bytes from a fixed generator that never form a line end, a control-Z or a colon,
// so that no line of them can end a header block or be a recognised header line.
std::string garbage(size_t size) {
  std::string bytes;
  uint32_t state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245 + 12345;
    unsigned char b = static_cast<unsigned char>(state >> 16);
    if ((b & 127) == 10 || (b & 127) == 26 || (b & 127) == ':') continue;
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

// A request file that never ends a header block with a recognised header line: one
// reply with no header lines, the menu and the usage text.
bad_input_case menu_only(const std::string& name, const std::string& requests) {
  bad_input_case c;
  c.name = name;
  c.requests = requests;
  c.reply = bare_menu_reply();
  return c;
}

bad_input_case nul_bytes_everywhere() {
  bad_input_case c;
  c.name = "NUL bytes everywhere";
  // A NUL cuts a line before its line end, so no empty line ever ends the header.
  const char requests[] =
      "To: MOLVEK @HUB\0 rest\r\nFrom: SENDER\0\r\n\0\r\nSubject: -ab\0c\r\n\0\r\n"
      "body\0\r\n/EX\0\r\n";
  c.requests.assign(requests, sizeof requests - 1);
  c.reply = "From: MOLVEK @HUBTo: SENDERSubject: Directory from HU.\r\n\r\n" +
            empty_listing('A', "General files") + not_found_listing('B', "Old files") +
            file_request_on_disk + closing("HU");
  return c;
}

bad_input_case control_z_cases(bool inside_header) {
  bad_input_case c;
  if (inside_header) {
    c.name = "control-Z inside a header line";
    c.requests = "To: MOLVEK @HUB\r\nFrom: SEN\x1a" "DER\r\n\r\nbody\r\n/EX\r\n";
    c.reply = "From: MOLVEK @HUB\r\nTo: SEN\r\n" + base_menu + usage_on_disk + closing("HUB");
  } else {
    c.name = "control-Z between messages";
    c.requests = message("-b") + "\x1a" + message("-a");
    c.reply = reply_head + not_found_listing('B', "Old files") + file_request_on_disk +
              closing("HUB");
  }
  return c;
}

bad_input_case lone_carriage_returns() {
  bad_input_case c;
  c.name = "lone CRs";
  // The CR stays inside the To: value; the one at the very end starts a message.
  c.requests = "To: MOLVEK @HUB\rFrom: SENDER\r\n\r\n\rbody\r/EX\r\n\r";
  c.reply = "From: MOLVEK @HUB\rFrom: SENDER\r\n\r\n" + base_menu + usage_on_disk +
            closing("HUB\rFrom: SENDER") + bare_menu_reply();
  return c;
}

bad_input_case header_block_never_ends() {
  bad_input_case c;
  c.name = "header block that never ends";
  c.requests = "To: MOLVEK @HUB\r\n";
  c.reply = "From: MOLVEK @HUB\r\n";
  for (int i = 0; i < 5000; ++i) {
    c.requests += "From: USER " + std::to_string(i) + "\r\n";
    c.reply += "To: USER " + std::to_string(i) + "\r\n";
  }
  c.requests += "Subject: -a\r\n/EX\r\n";
  c.reply += "Subject: Directory from HUB.\r\n\r\n" + empty_listing('A', "General files") +
             file_request_on_disk + closing("HUB");
  return c;
}

// Every line of the section would open a record, but each record takes the next two
// lines as its path and description.
bad_input_case identifier_lines_only(size_t lines) {
  const std::string names = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  bad_input_case c;
  c.name = "config section of " + std::to_string(lines) + " identifier lines";
  c.config = "*** EOF\r\n";
  for (size_t i = 0; i < lines; ++i) c.config += std::string(1, names[i]) + "\r\n";
  c.requests = message("menu");
  if (lines % 3 != 0) {
    c.status = 1;
    c.reply = earlier_reply;
    return c;
  }
  c.reply = reply_head;
  for (size_t i = 0; i < lines; i += 3)
    c.reply += menu_line(names[i], std::string(1, names[i + 2]));
  c.reply += usage_on_disk + closing("HUB");
  return c;
}

bad_input_case ten_thousand_records() {
  const std::string ids = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  bad_input_case c;
  c.name = "10,000 directory records";
  c.config = "*** EOF\r\n";
  std::string menu;
  std::string listings;
  for (int i = 0; i < 10000; ++i) {
    char id = ids[i % ids.size()];
    std::string description = "Directory number " + std::to_string(i);
    c.config += std::string(1, id) + "\r\nEMPTY\\\r\n" + description + "\r\n";
    menu += menu_line(id, description);
    if (id == 'A' || id == '7') listings += empty_listing(id, description);
  }
  c.requests = message("menu") + message("-a7");
  c.reply = reply_head + menu + usage_on_disk + closing("HUB") + reply_head + listings +
            file_request_on_disk + closing("HUB");
  return c;
}

bad_input_case non_utf8_names() {
  bad_input_case c;
  c.name = "non-UTF-8 file names";
  // Only a name that begins with an ASCII letter or digit takes a place in a row.
  const std::string listed = "A\xe9\xff.TXT";
  c.listed_names = {listed, "\xc3\x28.TXT", "\xff\xfe", "\x80X.DAT", "_A\xff"};
  c.requests = message("-c");
  c.reply = reply_head + menu_line('C', "Listed files") + listed +
            std::string(12 - listed.size(), ' ') + "  12k " + listed_date() + " | \r\n\r\n" +
            file_request_on_disk + closing("HUB");
  return c;
}

bad_input_case long_word(bool marked) {
  bad_input_case c;
  c.requests = message("menu") + message("-abc");
  if (marked) {
    // Upper-cased whole, and never cut: the A at its very end still counts.
    c.name = "10,000-character word with a marker";
    c.words = {"-" + std::string(9998, 'b') + "a"};
    c.reply = reply_head + menu_line('C', "Listed files") + usage_on_disk + closing("HUB") +
              reply_head + empty_listing('C', "Listed files") + file_request_on_disk +
              closing("HUB");
  } else {
    c.name = "10,000-character word without a marker";
    c.words = {std::string(9999, 'x') + "C"};
    c.reply = reply_head + menu_line('A', "General files") + menu_line('B', "Old files") +
              usage_on_disk + closing("HUB") + reply_head + empty_listing('A', "General files") +
              not_found_listing('B', "Old files") + file_request_on_disk + closing("HUB");
  }
  return c;
}

std::vector<bad_input_case> bad_input_cases() {
  std::vector<bad_input_case> cases;
  cases.push_back(menu_only("binary garbage", garbage(256 * 1024)));
  cases.push_back(menu_only("only NUL bytes", std::string(100000, '\0')));
  cases.push_back(nul_bytes_everywhere());
  cases.push_back(control_z_cases(false));
  cases.push_back(control_z_cases(true));
  cases.push_back(lone_carriage_returns());
  bad_input_case long_line = menu_only("100 MB line without a line end", std::string(1 << 20, 'x'));
  long_line.repeat = 100;
  long_line.rss_limit_kb = 16 * 1024;
  cases.push_back(long_line);
  bad_input_case empty_lines = menu_only("only empty lines", "\r\n");
  empty_lines.repeat = 10000;
  cases.push_back(empty_lines);
  cases.push_back(header_block_never_ends());
  cases.push_back(identifier_lines_only(30));
  cases.push_back(identifier_lines_only(31));
  cases.push_back(ten_thousand_records());
  cases.push_back(non_utf8_names());
  cases.push_back(long_word(true));
  cases.push_back(long_word(false));
  return cases;
}

void write_repeated(const std::string& path, const std::string& bytes, size_t repeat) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t i = 0; i < repeat; ++i)
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void lay_out(const temp_dir& dir, const bad_input_case& c) {
  std::filesystem::create_directory(dir / "EMPTY");
  std::filesystem::create_directory(dir / "LISTED");
  for (const std::string& name : c.listed_names) {
    std::string path = dir / "LISTED" + "/" + name;
    write_file(path, std::string(12300, 'z'));
    timespec times[2] = {{listed_mtime, 0}, {listed_mtime, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
      throw std::runtime_error("utimensat failed");
  }
  write_file(dir / "config.mb", c.config);
  write_file(dir / "molvek.in", earlier_reply);
  write_repeated(dir / "molvek.out", c.requests, c.repeat);
}

constexpr bool sanitized =
#ifdef __SANITIZE_ADDRESS__
    true;
#else
    false;
#endif

TEST(bad_input, each_case_gives_the_status_and_reply_the_rules_say) {
  for (const bad_input_case& c : bad_input_cases()) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    lay_out(dir, c);
    child_result result = run_molvek_limited(dir.path, c.words);
    EXPECT_EQ(exit_status(result), c.status);
    EXPECT_TRUE(same_bytes(read_file(dir / "molvek.in"), c.reply));
    EXPECT_EQ(path_exists(dir / "molvek.out"), c.status != 0);
    if (c.status != 0) {
      EXPECT_TRUE(same_bytes(read_file(dir / "molvek.out"), c.requests));
    }
    if (c.rss_limit_kb > 0) {
      // ru_maxrss also counts the pages the child had as a fork of this process,
      // so the figure bounds the program's own peak from above.
      rusage self{};
      ::getrusage(RUSAGE_SELF, &self);
      std::cout << c.name << ": peak RSS " << result.peak_rss_kb << " KB (this test process: "
                << self.ru_maxrss << " KB)\n";
      RecordProperty("peak_rss_kb", static_cast<int>(result.peak_rss_kb));
      // The sanitizers' shadow memory and quarantine make any such bound meaningless.
      if (!sanitized) {
        EXPECT_LT(result.peak_rss_kb, c.rss_limit_kb);
      }
    }
  }
}

}  // namespace

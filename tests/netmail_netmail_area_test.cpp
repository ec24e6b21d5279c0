// The netmail area: message names, entries that are no regular file, numbers above the
// highest and the highwater mark, links that never replace a file, a killed pass's leftovers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "netmail/netmail_area.h"
#include "netmail/netmail_failure.h"
#include "support/file_tree.h"
#include "support/netmail_fixture.h"

namespace {

// Exercises the functions that a pass uses on a netmail directory, against real files in a
// temporary area. The tests follow a message from its name, through opening and listing, to the
// choice of a number, the linking of a new file under it and the marking of a request. Most of
// them start from open_area, whose result the other calls take. The last one covers temporary
// files left behind by processes that have ended.
TEST(netmail_area, which_names_are_messages) {
  struct name_case {
    const char* name;
    // 0 means the name is not a message, which is why 0.msg gives the same result as 1.pkt.
    uint64_t number;
  };
  const name_case cases[] = {
      {"1.msg", 1},
      {"12.msg", 12},
      {"12.MSG", 12},
      {"7.Msg", 7},
      {"007.msg", 7},
      {"0.msg", 0},
      {"123456789.msg", 123456789},
      {"1234567890.msg", 0},  // longer than any tosser numbers
      {".msg", 0},
      {"1.msgx", 0},
      {"1.ms", 0},
      {"1a.msg", 0},
      {"-1.msg", 0},
      {"+1.msg", 0},
      {"1.msg.tmp", 0},
      {"1.pkt", 0},
      {"1", 0},
      {".molvek-netmail-1-2.tmp", 0},
  };
  for (const name_case& c : cases) EXPECT_EQ(message_number(c.name), c.number) << c.name;
}

TEST(netmail_area, entries_that_are_no_message_are_named_not_read) {
  gateway_setup setup;
  setup.put("2.msg", {});
  make_dir(setup.area + "/3.msg");
  ASSERT_EQ(::mkfifo((setup.area + "/4.msg").c_str(), 0644), 0);
  make_symlink(setup.area + "/2.msg", setup.area + "/5.msg");
  write_file(setup.area + "/6.msg", "short");
  netmail_area area = open_area(setup.area);
  struct open_case {
    const char* name;
    const char* problem;
  };
  // Nothing creates 7.msg, so it stands for a message deleted between the listing and the opening.
  const open_case cases[] = {
      {"2.msg", ""},
      {"3.msg", "a directory, not a message"},
      {"4.msg", "not a regular file (a FIFO, socket or device)"},
      {"5.msg", "a symbolic link, not a message"},
      {"6.msg", "shorter than a message header"},
      {"7.msg", "gone before it could be read"},
  };
  for (const open_case& c : cases) {
    // Opening for update must report the same problems as opening to read.
    for (bool for_update : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (for_update ? " for update" : ""));
      message_file message = open_message(area, c.name, for_update);
      EXPECT_EQ(message.problem, c.problem);
    }
  }
  std::vector<std::string> seen;
  std::vector<std::string> regular;
  for_each_entry(area, [&](const std::string& name, uint64_t, bool listed_regular) {
    seen.push_back(name);
    if (listed_regular) regular.push_back(name);
  });
  // The flag may be false for every entry, so false does not prove that an entry is something
  // other than a regular file.
  EXPECT_TRUE(regular.size() == 2u || regular.empty()) << "2.msg and 6.msg, where listed";
  EXPECT_EQ(seen.size(), 5u) << "every message name, whatever its entry is";
}

TEST(netmail_area, a_missing_or_unreadable_area_stops_the_pass) {
  temp_dir dir;
  EXPECT_THROW(open_area(dir / "none"), netmail_failure);
  write_file(dir / "file", "x");
  EXPECT_THROW(open_area(dir / "file"), netmail_failure);
}

TEST(netmail_area, new_numbers_lie_above_the_highest_and_the_highwater_mark) {
  gateway_setup setup;
  netmail_area area = open_area(setup.area);
  // The result is a floor and not the number to use: with 1 returned for an empty area, the first
  // new message can be 2.msg at the lowest.
  EXPECT_EQ(numbers_above(area, 0), 1u) << "never 1.msg";
  EXPECT_EQ(numbers_above(area, 5), 5u);
  // A tosser's highwater mark: 1.msg's replyTo, the highest number it scanned.
  message_header mark;
  mark.reply_to = 40;
  write_file(setup.area + "/1.msg", message_bytes(mark, ""));
  // The larger of the two counts: the mark of 40 wins over 5, and below 41 wins over the mark.
  EXPECT_EQ(numbers_above(area, 5), 40u);
  EXPECT_EQ(numbers_above(area, 41), 41u);
}

TEST(netmail_area, a_new_message_never_replaces_a_file_that_appeared) {
  gateway_setup setup;
  netmail_area area = open_area(setup.area);
  write_file(setup.area + "/3.msg", "taken meanwhile");
  write_file(setup.area + "/4.msg", "taken too");
  // The whole text is written under a temporary name first, so a message number never shows a
  // half-written file.
  std::string temporary = write_temporary(area, "new message", 0);
  EXPECT_EQ(read_file(setup.area + "/" + temporary), "new message");
  // Starting above 2, it finds 3 and 4 taken and settles on 5. The number is returned because it
  // can be higher than the caller expected.
  EXPECT_EQ(link_into_place(area, temporary, 2), 5u);
  EXPECT_EQ(read_file(setup.area + "/3.msg"), "taken meanwhile");
  EXPECT_EQ(read_file(setup.area + "/4.msg"), "taken too");
  EXPECT_EQ(read_file(setup.area + "/5.msg"), "new message");
  EXPECT_FALSE(path_exists(setup.area + "/" + temporary));
}

TEST(netmail_area, marking_sets_received_and_changes_nothing_else) {
  gateway_setup setup;
  test_netmail mail;
  // Two bits are set beforehand, so a mark that overwrote the attribute instead of adding to it
  // would be noticed.
  mail.attribute = message_attribute::is_private | message_attribute::sent;
  setup.put("2.msg", mail);
  const std::string before = setup.message("2.msg");
  netmail_area area = open_area(setup.area);
  message_file message = open_message(area, "2.msg", true);
  ASSERT_EQ(message.problem, "");
  mark_received(area, message, "2.msg");
  const std::string after = setup.message("2.msg");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(header_of(after).attribute, mail.attribute | message_attribute::received);
  // The attribute takes two bytes, so the comparison covers the bytes before attribute_offset and
  // those from attribute_offset + 2 on.
  EXPECT_EQ(after.substr(0, attribute_offset), before.substr(0, attribute_offset));
  EXPECT_EQ(after.substr(attribute_offset + 2), before.substr(attribute_offset + 2));
}

TEST(netmail_area, temporaries_of_a_killed_pass_go_and_a_running_ones_stay) {
  gateway_setup setup;
  netmail_area area = open_area(setup.area);
  // A process that has ended: a child waited for.
  pid_t ended = ::fork();
  // _exit ends the child without running the exit handlers or flushing the output buffers it
  // copied from the test process.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  // Until it is waited for, an ended child stays as a zombie whose process id still exists, and
  // its file could pass for a running one's.
  wait_child(ended);
  const std::string dead = ".molvek-netmail-" + std::to_string(ended) + "-0.tmp";
  // The parent process serves as another process that is still running.
  const std::string alive = ".molvek-netmail-" + std::to_string(::getppid()) + "-3.tmp";
  const std::string own = write_temporary(area, "mine", 1);
  for (const std::string& name : {dead, alive}) write_file(setup.area + "/" + name, "left");
  // There is no process id in this name, so it must stay although its start and end match.
  write_file(setup.area + "/.molvek-netmail-x.tmp", "not ours");
  remove_stale_temporaries(area);
  EXPECT_FALSE(path_exists(setup.area + "/" + dead));
  EXPECT_TRUE(path_exists(setup.area + "/" + alive));
  EXPECT_TRUE(path_exists(setup.area + "/" + own));
  EXPECT_TRUE(path_exists(setup.area + "/.molvek-netmail-x.tmp"));
}

}  // namespace

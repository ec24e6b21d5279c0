// MSGID serials: the clock where no serial was used, always above the last one used,
// and the last one kept in the serial file.
#include <gtest/gtest.h>

#include "netmail/msgid_serial.h"
#include "support/test_support.h"

namespace {

TEST(msgid_serial, the_later_of_the_clock_and_the_last_serial) {
  struct serial_case {
    std::optional<uint32_t> last;
    std::time_t now;
    uint32_t first;
  };
  const serial_case cases[] = {
      {std::nullopt, 1000, 1000},
      {999, 1000, 1000},
      {1000, 1000, 1001},        // a second pass in the same second
      {5000, 1000, 5001},        // serials ran ahead of the clock in a large batch
      {0xffffffff, 1000, 1000},  // past the wrap the clock is ahead again
      {0xfffffff0, 0xfffffff5, 0xfffffff5},
      {0xfffffffe, 0xfffffff0, 0xffffffff},
  };
  for (const serial_case& c : cases)
    EXPECT_EQ(first_serial(c.last, c.now), c.first)
        << (c.last ? std::to_string(*c.last) : "none") << " at " << c.now;
}

TEST(msgid_serial, the_file_holds_the_last_serial_taken) {
  temp_dir dir;
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  EXPECT_EQ(take_serials(3, 0x100), 0x100u);
  EXPECT_EQ(read_file(dir / serial_file_name), "00000102\n");
  EXPECT_EQ(take_serials(2, 0x100), 0x103u) << "never one used before";
  EXPECT_EQ(read_file(dir / serial_file_name), "00000104\n");
  write_file(dir / serial_file_name, "damaged");
  EXPECT_EQ(take_serials(1, 0x200), 0x200u) << "a damaged file: the clock";
  EXPECT_FALSE(parse_serial("0000010\n"));
  EXPECT_FALSE(parse_serial("0000010G\n"));
  EXPECT_EQ(parse_serial("abcdef01\n"), 0xabcdef01u);
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace

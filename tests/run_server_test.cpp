// End-to-end runs of the built program: exit status, the reply file's bytes and
// whether the request file survives, for complete runs and every early stop.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

const std::string one_dir_config = "BBS settings\r\n*** EOF\r\nA\r\nfiles\\\r\nGeneral files\r\n";

TEST(run_server, empty_request_file_gives_empty_reply_and_deletes_request) {
  temp_dir dir;
  write_file(dir / "config.mb", one_dir_config);
  write_file(dir / "molvek.out", "");
  EXPECT_EQ(run_molvek(dir.path), 0);
  EXPECT_EQ(read_file(dir / "molvek.in"), "");
  EXPECT_FALSE(path_exists(dir / "molvek.out"));
}

}  // namespace

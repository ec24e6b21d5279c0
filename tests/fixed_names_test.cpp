// The four fixed names found without regard to case, as a DOS BBS under an emulator
// writes them, end to end over the built program; two entries for one name stop a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/line_text.h"
#include "run/fixed_names.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string config =
    "BBS\r\n*** EOF\r\nA\r\nfiles\\\r\nGeneral files\r\nS\r\nfiles\\\r\nSysop only\r\n";
const std::string menu_message =
    "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\nhello\r\n/EX\r\n";
const std::string earlier_reply = "replies of the last run\r\n";

// The entry names a case lays out for the four files; an empty name is not laid out.
struct layout {
  std::string config = "config.mb";
  std::string requests = "molvek.out";
  std::string replies;
  std::string exclusions;
  std::vector<std::string> extra;  // second entries, holding a copy of the same role's file
};

struct name_case {
  const char* name;
  layout files;
  int status;
  bool hides_sysop;  // the exclusion file found: directory S is left out of the menu
};

// Which role a second entry copies: its name but for case.
std::string contents_for(const std::string& entry) {
  if (same_name_but_case(entry, "config.mb")) return config;
  if (same_name_but_case(entry, "molvek.out")) return menu_message;
  if (same_name_but_case(entry, "pelsor.zuk")) return "-s\r\n";
  return earlier_reply;
}

std::map<std::string, std::string> lay_out(const temp_dir& dir, const layout& files) {
  std::map<std::string, std::string> laid;
  auto put = [&](const std::string& name, const std::string& bytes) {
    if (name.empty()) return;
    write_file(dir / name, bytes);
    laid[name] = bytes;
  };
  put(files.config, config);
  put(files.requests, menu_message);
  put(files.replies, earlier_reply);
  put(files.exclusions, "-s\r\n");
  for (const std::string& name : files.extra) put(name, contents_for(name));
  fs::create_directory(dir / "files");
  return laid;
}

const std::vector<name_case> name_cases = {
    {"lower case", {}, 0, false},
    {"upper case, as a DOS emulator creates them",
     {"CONFIG.MB", "MOLVEK.OUT", "MOLVEK.IN", "PELSOR.ZUK", {}}, 0, true},
    {"mixed case", {"Config.Mb", "molVEK.out", "", "Pelsor.zuk", {}}, 0, true},
    {"an upper-case exclusion file beside lower-case files",
     {"config.mb", "molvek.out", "", "PELSOR.ZUK", {}}, 0, true},
    {"an upper-case reply file is reused", {"config.mb", "molvek.out", "MOLVEK.IN", "", {}}, 0,
     false},
    {"two request files", {"config.mb", "molvek.out", "", "", {"MOLVEK.OUT"}}, 1, false},
    {"two configuration files", {"config.mb", "molvek.out", "", "", {"Config.mb"}}, 1, false},
    {"two exclusion files", {"config.mb", "molvek.out", "", "pelsor.zuk", {"PELSOR.ZUK"}}, 1,
     false},
    {"two reply files", {"config.mb", "molvek.out", "molvek.in", "", {"Molvek.In"}}, 1, false},
    {"names that only begin like a fixed one are other files",
     {"config.mb", "molvek.out", "", "", {"MOLVEK.OUTX", "xpelsor.zuk"}}, 0, false},
};

TEST(fixed_names, each_file_is_found_without_regard_to_case) {
  for (const name_case& c : name_cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::map<std::string, std::string> laid = lay_out(dir, c.files);
    ASSERT_EQ(run_molvek(dir.path), c.status);

    if (c.status == 1) {
      // Stopped before anything was touched: every entry as it was, no reply file made.
      for (const auto& [name, bytes] : laid) EXPECT_EQ(read_file(dir / name), bytes) << name;
      if (c.files.replies.empty()) {
        EXPECT_FALSE(path_exists(dir / "molvek.in"));
      }
      continue;
    }
    EXPECT_FALSE(path_exists(dir / c.files.requests)) << "the request file is deleted";
    // The replies go into the reply file found, or into a new "molvek.in".
    std::string replies_entry = c.files.replies.empty() ? "molvek.in" : c.files.replies;
    std::string replies = read_file(dir / replies_entry);
    EXPECT_NE(replies.find("To: SENDER\r\n"), std::string::npos) << replies;
    if (replies_entry != "molvek.in") {
      EXPECT_FALSE(path_exists(dir / "molvek.in"));
    }
    EXPECT_NE(replies.find("Directory A -> General files"), std::string::npos);
    EXPECT_EQ(replies.find("Directory S -> Sysop only") == std::string::npos, c.hides_sysop);
  }
}

}  // namespace

// DOS drives in a working directory: which entry a drive prefix leads into, what a
// search then finds, and that listings of two drives never share a cache entry.
#include "reply/dos_drive.h"

#include <gtest/gtest.h>

#include <set>

#include "config/directory_table.h"
#include "reply/directory_search.h"
#include "reply/listing.h"
#include "reply/listing_cache.h"
#include "support/file_tree.h"
#include "support/test_support.h"

namespace {

// A working directory with drive entries of every kind:
//   C:  a link to the directory cdrive      d:  a lower-case directory
//   E:  and e:, both present                F:  a dangling link
//   G:  a plain file                        H:  no entry at all
struct drive_bbs {
  temp_dir dir;
  drive_bbs() {
    for (const char* d : {"cdrive", "cdrive/bbs", "cdrive/bbs/files", "cdrive/Files", "d:",
                          "d:/FILES", "upper", "lower", "FILES"})
      make_dir(dir / d);
    make_file(dir / "cdrive/bbs/files/ONE.TXT");
    make_file(dir / "cdrive/Files/ROOTED.TXT");
    make_file(dir / "cdrive/ROOT.DOC");
    make_file(dir / "d:/FILES/D.TXT");
    make_file(dir / "upper/E_UPPER.TXT");
    make_file(dir / "lower/E_LOWER.TXT");
    make_file(dir / "FILES/HERE.TXT");
    make_symlink("cdrive", dir / "C:");
    make_symlink("upper", dir / "E:");
    make_symlink("lower", dir / "e:");
    make_symlink("nowhere", dir / "F:");
    make_file(dir / "G:");
  }
};

struct drive_case {
  std::string path;
  drive_rule rule;
  std::string entry;      // the drive's entry, when mapped
  std::string directory;  // the mapped directory
  std::string pattern;
  std::set<std::string> names;  // what the search yields; "!" for not found
};

const std::set<std::string> not_found = {"!"};

std::set<std::string> search_names(const std::string& path) {
  directory_search search;
  search_start start = start_search(path, search);
  if (start == search_start::not_found) return not_found;
  std::set<std::string> names;
  if (start != search_start::found) return {"(failed)"};
  file_entry e;
  while (next_entry(search, e)) names.insert(std::string(e.name));
  return names;
}

TEST(dos_drive, a_drive_prefix_leads_into_its_entry_or_is_dropped) {
  drive_bbs bbs;
  working_dir_guard inside(bbs.dir.path);
  const drive_case cases[] = {
      {"C:\\BBS\\FILES\\", drive_rule::mapped, "C:", "C:/BBS/FILES", "*", {"ONE.TXT"}},
      {"c:\\bbs\\files\\", drive_rule::mapped, "C:", "C:/bbs/files", "*", {"ONE.TXT"}},
      {"C:FILES\\", drive_rule::mapped, "C:", "C:/FILES", "*", {"ROOTED.TXT"}},
      {"C:\\", drive_rule::mapped, "C:", "C:", "*", {"ROOT.DOC"}},
      {"C:", drive_rule::mapped, "C:", "C:", "*", {"ROOT.DOC"}},
      {"C:\\ROOT", drive_rule::mapped, "C:", "C:", "ROOT*", {"ROOT.DOC"}},
      {"C:bbs\\FILES\\one", drive_rule::mapped, "C:", "C:/bbs/FILES", "one*", {"ONE.TXT"}},
      {"C:/BBS/FILES/", drive_rule::mapped, "C:", "C:/BBS/FILES", "*", {"ONE.TXT"}},
      {"D:\\FILES\\", drive_rule::mapped, "d:", "d:/FILES", "*", {"D.TXT"}},
      {"d:files\\", drive_rule::mapped, "d:", "d:/files", "*", {"D.TXT"}},
      // Both present: the upper-case entry is tried first, whatever the path says.
      {"e:\\", drive_rule::mapped, "E:", "E:", "*", {"E_UPPER.TXT"}},
      {"E:\\", drive_rule::mapped, "E:", "E:", "*", {"E_UPPER.TXT"}},
      // An entry that leads to no directory claims its drive all the same: its paths
      // are not found, even where the root would hold them.
      {"F:\\TMP\\", drive_rule::mapped, "F:", "F:/TMP", "*", not_found},
      {"F:", drive_rule::mapped, "F:", "F:", "*", not_found},
      {"G:\\TMP\\", drive_rule::mapped, "G:", "G:/TMP", "*", not_found},
      {"g:", drive_rule::mapped, "G:", "G:", "*", not_found},
      // No entry: the prefix is dropped as it always was.
      {"H:FILES\\", drive_rule::dropped, "", "FILES", "*", {"HERE.TXT"}},
      {"h:\\FILES", drive_rule::dropped, "", "/", "FILES*", {}},
      // No drive prefix at all.
      {"FILES\\", drive_rule::none, "", "FILES", "*", {"HERE.TXT"}},
      {"cdrive\\FILES\\", drive_rule::none, "", "cdrive/FILES", "*", {"ROOTED.TXT"}},
      {"1:\\FILES\\", drive_rule::none, "", "1:/FILES", "*", not_found},
  };
  for (const drive_case& c : cases) {
    search_target target = map_search_path(c.path);
    EXPECT_EQ(target.drive.rule, c.rule) << c.path;
    EXPECT_EQ(target.drive.entry, c.entry) << c.path;
    EXPECT_EQ(target.directory, c.directory) << c.path;
    EXPECT_EQ(target.pattern, c.pattern) << c.path;
    EXPECT_EQ(search_names(c.path), c.names) << c.path;
  }
}

TEST(dos_drive, only_a_letter_and_a_colon_make_a_drive_prefix) {
  EXPECT_TRUE(has_drive_prefix("C:"));
  EXPECT_TRUE(has_drive_prefix("z:\\"));
  EXPECT_FALSE(has_drive_prefix("C"));
  EXPECT_FALSE(has_drive_prefix("1:\\"));
  EXPECT_FALSE(has_drive_prefix("@:\\"));
  EXPECT_FALSE(has_drive_prefix("[:\\"));
  EXPECT_FALSE(has_drive_prefix("CD:\\"));
  EXPECT_FALSE(has_drive_prefix("\\C:\\"));
}

// Writes the listing of `path` with `cache`; returns the whole reply file so far.
std::string list_into(text_writer& replies, const std::string& name, const std::string& path,
                      listing_cache& cache) {
  write_listing(replies, directory_record{'A', path + "\n", "files\n"}, cache);
  flush_text(replies);
  return read_file(name);
}

TEST(dos_drive, listings_of_two_drives_never_share_a_cache_entry) {
  time_zone_guard utc("UTC");
  temp_dir bbs;
  for (const char* d : {"c", "c/X", "d", "d/X"}) make_dir(bbs / d);
  make_file(bbs / "c/X/ON_C.TXT");
  make_file(bbs / "d/X/ON_D.TXT");
  make_symlink("c", bbs / "C:");
  make_symlink("d", bbs / "d:");
  working_dir_guard inside(bbs.path);

  std::string name = bbs / "molvek.in";
  text_writer replies;
  ASSERT_TRUE(create_written_file(name, replies));
  listing_cache cache;
  attach_listing_cache(cache, replies);
  std::string after_c = list_into(replies, name, "C:\\X\\", cache);
  std::string after_d = list_into(replies, name, "D:\\X\\", cache);
  std::string d_rows = after_d.substr(after_c.size());
  EXPECT_NE(d_rows.find("ON_D.TXT"), std::string::npos) << d_rows;
  EXPECT_EQ(d_rows.find("ON_C.TXT"), std::string::npos) << d_rows;
  EXPECT_EQ(cache.recordings.size(), 2u);

  // The drive letter in lower case leads into the same entry: its rows are replayed.
  remove((bbs / "c/X/ON_C.TXT").c_str());
  std::string after_again = list_into(replies, name, "c:\\X\\", cache);
  EXPECT_EQ(after_again.substr(after_d.size()), after_c);
  EXPECT_EQ(cache.recordings.size(), 2u);
  auto key_of = [](const char* path) { return listing_key(map_search_path(path)); };
  EXPECT_NE(key_of("C:\\X\\"), key_of("D:\\X\\"));
  EXPECT_NE(key_of("C:\\X\\"), key_of("\\X\\"));
}

}  // namespace

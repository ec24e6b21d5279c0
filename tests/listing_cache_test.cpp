// The listing cache: replies written with it are byte for byte those written without
// it, a later listing of a directory replays the first, the capacity holds, and a
// reply file that no longer reads back is met as it should be.
#include "reply/listing_cache.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <sys/wait.h>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "base/run_failure.h"
#include "reply/listing.h"
#include "run/process_message.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/reply_texts.h"
#include "support/test_support.h"

namespace {

// A plain file of `size` bytes (sparse) dated at noon on a fixed day.
void make_file(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  timespec times[2] = {{618'580'800, 0}, {618'580'800, 0}};
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// A directory of `count` files; enough of them make one listing span several
// of the writer's buffers.
void make_dir(const std::string& path, int count) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  for (int i = 0; i < count; ++i)
    make_file(path + "/F" + std::to_string(i) + ".ZIP", static_cast<off_t>(i) * 7919);
}

directory_record record(char id, const std::string& path, const std::string& description) {
  return directory_record{id, path + "\n", description + "\n"};
}

// Files for a table whose records share, differ in and lack directories. Its paths
// are relative, as a sysop's are: the test works inside the directory, as a run does,
// so that no temporary directory's name can make a path too long for its line.
struct listing_bbs {
  temp_dir dir;
  working_dir_guard inside{dir.path};
  directory_table table;
  exclusion_list exclusions{"X"};

  listing_bbs() {
    make_dir("GAMES", 700);
    make_dir("UTILS", 4);
    make_file("GAME.TXT", 1500);
    // A search that cannot start (ELOOP) is a passing failure: never recorded.
    EXPECT_EQ(::symlink("LOOP", "LOOP"), 0);
    table.records = {
        record('A', "GAMES/", "Games"),
        record('B', "UTILS/", "Utilities"),
        record('C', "MISSING/", "Nowhere"),
        record('D', "GAMES/", "The games again, under another id"),
        record('E', "GAM", "Names beginning GAM"),
        record('X', "UTILS/", "Never shown"),
        record('F', "LOOP/", "A link to itself"),
    };
  }
};

std::string key_of(const std::string& path) { return listing_key(map_search_path(path)); }

size_t listings_in(const listing_cache& cache) {
  return cache.recordings.size() - cache.recordings.count(menu_key);
}

std::string message(const std::string& subject) { return request_message("SENDER", subject); }

// Requests that ask for every record again and again, in several combinations.
std::string repeated_requests() {
  const char* subjects[] = {"-abcde", "-a", "-daf", "-bx", "hello", "-ecf", "-ABCDE", "-"};
  std::string requests;
  for (int round = 0; round < 6; ++round)
    for (const char* subject : subjects) requests += message(subject);
  return requests;
}

// Answers every request into the reply file `name`, as a run does, with `cache`.
std::string answer(const listing_bbs& bbs, const std::string& requests, const std::string& name,
                   listing_cache& cache) {
  text_reader reader;
  read_from_bytes(requests, reader);
  text_writer replies;
  EXPECT_TRUE(create_written_file(name, replies));
  attach_listing_cache(cache, replies);
  answer_requests(reader, replies, reply_tables{bbs.table, bbs.exclusions, cache});
  flush_text(replies);
  return read_file(name);
}

// Answers with a cache whose recordings may take `capacity` bytes of memory.
std::string answer_cached(listing_bbs& bbs, const std::string& requests, uint64_t capacity,
                          listing_cache& cache) {
  cache.memory_capacity = capacity;
  return answer(bbs, requests, bbs.dir / "cached.in", cache);
}

// Answers with a cache that records nothing: every listing searched afresh.
std::string answer_uncached(listing_bbs& bbs, const std::string& requests) {
  listing_cache none;
  none.memory_capacity = 0;
  return answer(bbs, requests, bbs.dir / "uncached.in", none);
}

TEST(listing_cache, cached_replies_equal_uncached_on_a_repeated_workload) {
  listing_bbs bbs;
  std::string requests = repeated_requests();
  std::string expected = answer_uncached(bbs, requests);
  ASSERT_GT(expected.size(), 500'000u);

  listing_cache cache;
  EXPECT_TRUE(same_bytes(answer_cached(bbs, requests, listing_memory_capacity, cache), expected));
  // A and D share one recording; B, C and E have one each, F none; the menu has its own.
  EXPECT_EQ(listings_in(cache), 4u);
  EXPECT_EQ(cache.recordings.count(menu_key), 1u);

  listing_cache capped;
  EXPECT_TRUE(same_bytes(answer_cached(bbs, requests, 0, capped), expected));
  EXPECT_TRUE(capped.recordings.empty());

  // Replayed from memory, from the reply file, or some of each: the same bytes. The
  // menu is a recording like the listings, recorded after A, B, C and E.
  const uint64_t games = cache.recordings.at(key_of("GAMES/")).size;
  const uint64_t games_key = key_cost(key_of("GAMES/"));
  struct memory_case {
    uint64_t limit, capacity;
    size_t kept_in_memory;  // recordings
  } cases[] = {
      {listing_memory_limit, listing_memory_capacity, 5},  // every recording from memory
      {0, listing_memory_capacity, 0},                     // every recording read back
      {games - 1, listing_memory_capacity, 4},             // GAMES too long for memory
      {games, games_key + games, 1},                       // GAMES fills the memory
  };
  for (const memory_case& c : cases) {
    listing_cache mixed;
    mixed.memory_limit = c.limit;
    EXPECT_TRUE(same_bytes(answer_cached(bbs, requests, c.capacity, mixed), expected))
        << c.limit << " " << c.capacity;
    size_t kept = 0;
    for (const auto& [key, rows] : mixed.recordings) kept += rows.kept_in_memory ? 1 : 0;
    EXPECT_EQ(kept, c.kept_in_memory) << c.limit << " " << c.capacity;
    EXPECT_LE(mixed.memory_used, c.capacity);
  }
}

TEST(listing_cache, run_of_the_program_equals_an_uncached_answer) {
  listing_bbs bbs;
  std::string config = "BBS\r\n*** EOF\r\n";
  for (const directory_record& r : bbs.table.records)
    config += crlf(std::string(1, r.id) + "\n" + r.path + r.description);
  write_file("config.mb", config);
  write_file("pelsor.zuk", "-X\r\n");
  std::string requests = repeated_requests();
  write_file("molvek.out", requests);

  ASSERT_EQ(run_molvek(bbs.dir.path), 0);
  EXPECT_TRUE(same_bytes(read_file("molvek.in"), answer_uncached(bbs, requests)));
}

// A listing that shows the reply file, in the working directory or in the directory a
// linked reply file lies in, is listed afresh each time: the file grows as the run
// writes. Between the two listings of A, twenty of B write more than the writer's
// buffer, so the reply file on disk has grown by then.
TEST(listing_cache, a_listing_that_shows_the_reply_file_is_listed_afresh_each_time) {
  struct reply_case {
    const char* what;
    const char* path;        // record A's
    const char* reply_link;  // where molvek.in leads, or null for a plain molvek.in
    const char* shown_name;  // the reply file's entry in A's listing
  } cases[] = {
      {"the working directory", ".\\", nullptr, "molvek.in"},
      {"the directory a linked reply file lies in", "OUT\\", "OUT/REPLIES.TXT", "REPLIES.TXT"},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    make_dir(dir / "GAMES", 700);
    ASSERT_EQ(::mkdir((dir / "OUT").c_str(), 0755), 0);
    if (c.reply_link) make_symlink(c.reply_link, dir / "molvek.in");
    write_file(dir / "config.mb", crlf(std::string("BBS\n*** EOF\nA\n") + c.path +
                                       "\nHere\nB\nGAMES\\\nGames\n"));
    std::string requests = request_message("FIRST", "-a");
    for (int i = 0; i < 20; ++i) requests += request_message("FILLER", "-b");
    requests += request_message("LAST", "-a");
    write_file(dir / "molvek.out", requests);
    ASSERT_EQ(run_molvek(dir.path), 0);

    // Each listing shows the size the reply file had on disk as it was listed: what
    // the writer had handed to it, whole buffers, before the entry's own row.
    const std::string replies = read_file(dir / "molvek.in");
    size_t listings = 0;
    for (size_t at = replies.find(c.shown_name); at != std::string::npos;
         at = replies.find(c.shown_name, at + 1), ++listings) {
      file_entry entry;
      entry.name = c.shown_name;
      entry.size = at / write_buffer_size * write_buffer_size;
      char row[listing_entry_limit];
      std::string shown(row, format_listing_entry(entry, row));
      shown.resize(shown.rfind(' '));  // name and size: the date is the run's day
      EXPECT_EQ(replies.substr(at, shown.size()), shown) << "listing " << listings + 1;
    }
    EXPECT_EQ(listings, 2u);
    EXPECT_GT(replies.rfind(c.shown_name), write_buffer_size);
  }
}

// The listing of one record written twice with a file added in between.
std::string list_twice(listing_bbs& bbs, const std::string& name, listing_cache& cache) {
  text_writer replies;
  EXPECT_TRUE(create_written_file(name, replies));
  attach_listing_cache(cache, replies);
  write_listing(replies, bbs.table.records[1], cache);
  flush_text(replies);
  make_file("UTILS/NEWFILE.TXT", 100);
  write_listing(replies, bbs.table.records[1], cache);
  flush_text(replies);
  return read_file(name);
}

TEST(listing_cache, later_listing_replays_the_first_and_a_full_cache_searches_afresh) {
  listing_bbs cached_bbs;
  listing_cache cache;
  std::string cached = list_twice(cached_bbs, cached_bbs.dir / "cached.in", cache);
  ASSERT_EQ(cached.size() % 2, 0u);
  EXPECT_EQ(cached.substr(0, cached.size() / 2), cached.substr(cached.size() / 2));
  EXPECT_EQ(cached.find("NEWFILE"), std::string::npos);

  listing_bbs full_bbs;
  listing_cache full;
  full.memory_capacity = 0;
  std::string afresh = list_twice(full_bbs, full_bbs.dir / "full.in", full);
  size_t second = afresh.find("Directory B", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(afresh.find("NEWFILE"), afresh.find("NEWFILE", second));
  EXPECT_NE(afresh.find("NEWFILE"), std::string::npos);
}

TEST(listing_cache, recordings_stop_where_their_memory_would_pass_the_capacity) {
  // A recording takes its key's memory, and its rows' when they are kept in memory;
  // rows read back take none, so there is no cap on what is replayed but the keys'.
  listing_bbs bbs;
  std::string requests = message("-ab") + message("-ab") + message("hi") + message("hi");
  std::string expected = answer_uncached(bbs, requests);
  listing_cache sizing;
  answer_cached(bbs, requests, listing_memory_capacity, sizing);
  ASSERT_EQ(listings_in(sizing), 2u);
  ASSERT_EQ(sizing.recordings.count(menu_key), 1u);
  uint64_t keys = key_cost(key_of("GAMES/")) + key_cost(key_of("UTILS/")) + key_cost(menu_key);
  uint64_t rows = 0;
  for (const auto& [key, recorded] : sizing.recordings) rows += recorded.size;

  // GAMES is recorded first, then UTILS, then the menu.
  struct capacity_case {
    const char* name;
    uint64_t capacity, memory_limit;
    size_t recordings, kept_in_memory;
  } cases[] = {
      {"nothing fits", 0, listing_memory_limit, 0, 0},
      {"the keys alone fit: everything is read back", keys, 0, 3, 0},
      {"everything fits exactly", keys + rows, listing_memory_limit, 3, 3},
      {"a byte short: the menu, last, is read back", keys + rows - 1, listing_memory_limit, 3, 2},
  };
  for (const capacity_case& c : cases) {
    SCOPED_TRACE(c.name);
    listing_cache cache;
    cache.memory_limit = c.memory_limit;
    EXPECT_TRUE(same_bytes(answer_cached(bbs, requests, c.capacity, cache), expected));
    EXPECT_EQ(cache.recordings.size(), c.recordings);
    size_t kept = 0;
    for (const auto& [key, recorded] : cache.recordings) kept += recorded.kept_in_memory ? 1 : 0;
    EXPECT_EQ(kept, c.kept_in_memory);
    EXPECT_LE(cache.memory_used, c.capacity);
  }
}

TEST(listing_cache, cache_without_a_regular_reply_file_to_read_stays_off) {
  listing_bbs bbs;
  std::string requests = message("-ab") + message("hello") + message("-ab") + message("hi");
  std::string expected = answer_uncached(bbs, requests);
  // A file open for writing only, a pipe, a device: none gives back what was written.
  std::string write_only = bbs.dir / "write-only.in";
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
  unique_fd pipe_read(pipe_ends[0]);
  const std::pair<std::string, int> sinks[] = {
      {write_only, ::open(write_only.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)},
      {"a pipe", pipe_ends[1]},
      {"/dev/null", ::open("/dev/null", O_RDWR | O_CLOEXEC)},
  };
  for (const auto& [sink, fd] : sinks) {
    ASSERT_GE(fd, 0) << sink;
    listing_cache cache;
    text_writer replies;
    attach_text_write(fd, replies);
    attach_listing_cache(cache, replies);
    EXPECT_EQ(cache.reply_fd, -1) << sink;
    text_reader reader;
    read_from_bytes(requests, reader);
    answer_requests(reader, replies, reply_tables{bbs.table, bbs.exclusions, cache});
    if (sink == write_only) {
      flush_text(replies);
      EXPECT_TRUE(same_bytes(read_file(write_only), expected)) << sink;
    }
    EXPECT_TRUE(cache.recordings.empty()) << sink;
  }
}

TEST(listing_cache, key_is_the_mapped_directory_and_pattern) {
  EXPECT_EQ(key_of("C:\\FILES\\GAMES\\"), key_of("/FILES/GAMES/"));
  EXPECT_NE(key_of("FILES\\GAMES\\"), key_of("FILES\\GAMES"));
  EXPECT_NE(key_of("FILES\\GAMES\\"), key_of("FILES\\games\\"));
}

TEST(listing_cache, a_reply_file_that_no_longer_reads_back) {
  // MANY's rows, longer than the memory limit, are read back from the reply file to
  // be replayed. The cache then reads a copy of the reply file cut short: before the
  // rows (pread gives 0), the recording is dropped and the listing made afresh; inside
  // them, after the first piece has been copied, the run stops with the cause of that
  // read, never a stale one.
  listing_bbs bbs;
  make_dir("MANY", 2500);  // rows of more than one piece of a replay
  bbs.table.records.push_back(record('M', "MANY/", "Many files"));
  const std::string requests = message("-m") + message("-m");
  const std::string expected = answer_uncached(bbs, requests);
  for (bool within_the_rows : {false, true}) {
    SCOPED_TRACE(within_the_rows ? "cut within the rows" : "cut before the rows");
    listing_cache cache;
    cache.memory_limit = 0;
    text_reader reader;
    read_from_bytes(requests, reader);
    text_writer replies;
    ASSERT_TRUE(create_written_file(bbs.dir / "cut.in", replies));
    attach_listing_cache(cache, replies);
    reply_tables tables{bbs.table, bbs.exclusions, cache};
    text_line line;
    ASSERT_TRUE(read_line(reader, general_line_limit, line));
    ASSERT_TRUE(process_message(reader, replies, tables, line));
    flush_text(replies);
    const recorded_rows rows = cache.recordings.at(key_of("MANY/"));
    ASSERT_FALSE(rows.kept_in_memory);
    ASSERT_GT(rows.size, replay_chunk_size + 10) << "the rows must take more than one piece";

    size_t cut = static_cast<size_t>(rows.offset) + (within_the_rows ? replay_chunk_size + 10 : 0);
    write_file(bbs.dir / "short.in", read_file(bbs.dir / "cut.in").substr(0, cut));
    unique_fd short_copy(::open((bbs.dir / "short.in").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(short_copy.fd, 0);
    cache.reply_fd = short_copy.fd;
    if (!within_the_rows) {
      process_message(reader, replies, tables, line);
      flush_text(replies);
      EXPECT_TRUE(same_bytes(read_file(bbs.dir / "cut.in"), expected));
      EXPECT_EQ(cache.recordings.count(key_of("MANY/")), 1u) << "recorded again";
      continue;
    }
    try {
      process_message(reader, replies, tables, line);
      ADD_FAILURE() << "a copy broken off part-way went on";
    } catch (const run_failure& failure) {
      EXPECT_EQ(failure.cause, failure_cause::read_failed);
      EXPECT_EQ(failure.error, EIO);
    }
  }
}

TEST(listing_cache, a_replay_works_at_every_stack_limit_where_one_message_does) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "not under the sanitizers: their shadow stack needs more than the limits swept";
#endif
  // One message, and messages that replay a listing read back from the reply file (its
  // rows are far past the memory limit): wherever the first works, so must the second.
  listing_bbs bbs;
  make_dir("MANY", 12'000);  // rows of more than the 256 KiB kept in memory
  const std::string config = "BBS\r\n*** EOF\r\nM\r\nMANY/\r\nMany files\r\n";
  const std::string one = message("-m");
  const std::string replayed = one + one + one;
  auto run_at = [&](rlim_t kib, const std::string& requests) {
    temp_dir run;
    write_file(run / "config.mb", config);
    std::filesystem::create_symlink(bbs.dir / "MANY", run / "MANY");
    write_file(run / "molvek.out", requests);
    child_limits limits;
    limits.stack = kib * 1024;
    // Below what the loader and the C library need, even one message ends by a signal.
    return exit_status(run_child({.command = {MOLVEK_BINARY}, .dir = run.path, .limits = limits}));
  };
  // Where a run of one message begins to work: the start of the stack is placed at
  // random, so it must work three times in a row there, and the sweep keeps a step
  // clear of it.
  rlim_t works = 0;
  for (rlim_t kib = 8; kib <= 256 && works == 0; kib += 8)
    if (run_at(kib, one) == 0 && run_at(kib, one) == 0 && run_at(kib, one) == 0) works = kib;
  ASSERT_NE(works, 0u) << "no stack limit up to 256 KiB let one message be answered";
  for (rlim_t kib = works + 8; kib <= 160; kib += 8) {
    SCOPED_TRACE(std::to_string(kib) + " KiB of stack");
    EXPECT_EQ(run_at(kib, one), 0);
    EXPECT_EQ(run_at(kib, replayed), 0) << "replays (-1: ended by a signal)";
  }
}

}  // namespace

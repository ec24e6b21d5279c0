// End-to-end runs of the built program: exit status, the reply file's bytes and
// whether the request file survives, for complete runs and every early stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/directory_table.h"
#include "config/exclusion_list.h"
#include "run/process_message.h"
#include "base/text_file.h"
#include "base/unique_fd.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/syscall_trace.h"
#include "reply/listing_cache.h"
#include "support/test_support.h"

namespace {

const std::string one_dir_config = "BBS settings\r\n*** EOF\r\nA\r\nfiles\\\r\nGeneral files\r\n";

// What stands at a name of the working directory before the run.
enum class entry_kind { file, directory, link_to_dev_full };

struct entry {
  std::string name;
  entry_kind kind = entry_kind::file;
  std::string bytes;  // a file's content
};

entry file(std::string name, std::string bytes) {
  return {std::move(name), entry_kind::file, std::move(bytes)};
}
entry directory(std::string name) { return {std::move(name), entry_kind::directory, ""}; }

void lay_out(const temp_dir& dir, const entry& e) {
  const std::string path = dir / e.name;
  switch (e.kind) {
    case entry_kind::file:
      write_file(path, e.bytes);
      break;
    case entry_kind::directory:
      std::filesystem::create_directory(path);
      break;
    case entry_kind::link_to_dev_full:
      ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
      break;
  }
}

// Whether the entry stands at its name exactly as it was laid out.
void expect_unchanged(const temp_dir& dir, const entry& e) {
  SCOPED_TRACE(e.name + " left as it was");
  const std::string path = dir / e.name;
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  switch (e.kind) {
    case entry_kind::file:
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(read_file(path), e.bytes);
      break;
    case entry_kind::directory:
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      break;
    case entry_kind::link_to_dev_full:
      EXPECT_EQ(std::filesystem::read_symlink(path), "/dev/full");
      break;
  }
}

const std::string earlier_reply = "reply of an earlier run\r\n";
const std::string one_message =
    "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -a\r\n\r\ntext\r\n/EX\r\n";
const std::string one_header =
    "From: MOLVEK @HUB\r\nTo: SENDER\r\nSubject: Directory from HUB.\r\n\r\n";
const std::string empty_section = "BBS settings\r\n*** EOF\r\n;no directories\r\n*** EOF\r\n";
const std::string two_directory_request =
    "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -ad\r\n\r\nPlease send the lists.\r\n/EX\r\n";

struct stop_case {
  const char* name;
  std::vector<entry> entries;
  std::vector<std::string> words;
  int status;
  // The reply file's bytes after the run; none: whatever stood at its name (or
  // nothing) is left as it was.
  std::optional<std::string> reply;
};

const std::vector<stop_case>& stop_cases() {
  const entry config = file("config.mb", one_dir_config);
  const entry requests = file("molvek.out", one_message);
  const entry earlier = file("molvek.in", earlier_reply);
  const entry full_device{"molvek.in", entry_kind::link_to_dev_full, ""};
  static const std::vector<stop_case> cases = {
      {"an empty request file", {config, file("molvek.out", "")}, {}, 0, ""},
      {"no config.mb", {requests, earlier}, {}, 1, std::nullopt},
      {"no config.mb and no reply file", {requests}, {}, 1, std::nullopt},
      {"config.mb but no molvek.out", {config, earlier}, {}, 1, std::nullopt},
      {"a record without its path line",
       {file("config.mb", "*** EOF\r\nA\r\n"), requests, earlier}, {}, 1, std::nullopt},
      {"a record without its description line",
       {file("config.mb", "*** EOF\r\nA\r\nfiles\\\r\n"), requests, earlier}, {}, 1,
       std::nullopt},
      {"an empty directory section with one message",
       {file("config.mb", empty_section), requests, earlier}, {}, 1, one_header},
      {"no *** EOF at all with one message",
       {file("config.mb", "A\r\nfiles\\\r\nGeneral files\r\n"), requests}, {}, 1, one_header},
      {"an empty directory section with a request for two directories",
       {file("config.mb", empty_section), file("molvek.out", two_directory_request)}, {}, 1,
       one_header},
      {"an empty directory section with two messages",
       {file("config.mb", empty_section), file("molvek.out", one_message + one_message)}, {}, 1,
       one_header},
      {"an empty directory section with an empty request file",
       {file("config.mb", empty_section), file("molvek.out", ""), earlier}, {}, 0, ""},
      {"an empty directory section with a request file of only control-Z",
       {file("config.mb", empty_section), file("molvek.out", "\x1a" "To: X\r\n")}, {}, 0, ""},
      {"molvek.in a link to a full device", {config, requests, full_device}, {}, 1, std::nullopt},
      {"molvek.in a link to a full device with three messages",
       {config, file("molvek.out", one_message + one_message + one_message), full_device}, {}, 1,
       std::nullopt},
      // Nothing is written, so nothing is lost: the run completes.
      {"molvek.in a link to a full device with an empty request file",
       {config, file("molvek.out", ""), full_device}, {}, 0, std::nullopt},
      {"molvek.in a directory", {config, requests, directory("molvek.in")}, {}, 1, std::nullopt},
      {"molvek.out a directory", {config, directory("molvek.out"), earlier}, {}, 1, std::nullopt},
      {"config.mb a directory", {directory("config.mb"), requests, earlier}, {}, 1, std::nullopt},
      {"pelsor.zuk a directory", {config, requests, earlier, directory("pelsor.zuk")}, {}, 1,
       std::nullopt},
  };
  return cases;
}

TEST(run_server, each_early_stop_keeps_the_request_file) {
  for (const stop_case& c : stop_cases()) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    for (const entry& e : c.entries) lay_out(dir, e);
    EXPECT_EQ(run_molvek(dir.path, c.words), c.status);
    bool reply_laid_out = false;
    for (const entry& e : c.entries) {
      if (e.name == "molvek.out" && c.status == 0) {
        EXPECT_FALSE(path_exists(dir / "molvek.out"));
      } else if (e.name != "molvek.in" || !c.reply) {
        expect_unchanged(dir, e);
      }
      reply_laid_out = reply_laid_out || e.name == "molvek.in";
    }
    if (c.reply) {
      EXPECT_EQ(read_file(dir / "molvek.in"), *c.reply);
    } else if (!reply_laid_out) {
      EXPECT_FALSE(path_exists(dir / "molvek.in"));
    }
  }
}

// --- the journal ---

// Where a run's standard error goes, and what JOURNAL_STREAM says of it.
enum class stderr_kind {
  journal,        // a file that JOURNAL_STREAM names, as systemd names its stream
  other_file,     // JOURNAL_STREAM names another file
  no_journal,     // JOURNAL_STREAM as the test inherited it: it names no file of the test
};

struct told_run {
  int status = -1;
  std::string said;  // all that the run wrote to standard error
};

// The device and inode of `path` as JOURNAL_STREAM gives them.
std::string stream_name(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Runs the built molvek in `dir`, standard error into a file of `logs` as `kind` says.
told_run run_told(const temp_dir& dir, const temp_dir& logs, stderr_kind kind,
                  std::vector<std::string> environment = {}) {
  const std::string said = logs / "stderr", other = logs / "other";
  write_file(said, "");
  write_file(other, "");
  if (kind != stderr_kind::no_journal)
    environment.push_back("JOURNAL_STREAM=" +
                          stream_name(kind == stderr_kind::journal ? said : other));
  child_result result = run_child(
      {.command = {MOLVEK_BINARY}, .dir = dir.path, .environment = environment, .err_file = said});
  return {exit_status(result), read_file(said)};
}

// The clause of molvek-check's verdict on `dir` after "status 1: ", without its period.
std::string check_clause(const temp_dir& dir, const temp_dir& logs,
                         const std::vector<std::string>& environment = {}) {
  const std::string report = logs / "report";
  run_child({.command = {MOLVEK_CHECK_BINARY}, .dir = dir.path, .environment = environment,
             .out_file = report});
  const std::string text = read_file(report);
  const std::string verdict = "A run now would exit with status 1: ";
  const size_t at = text.rfind(verdict);
  if (at == std::string::npos || !text.ends_with(".\n")) return "no stop in: " + text;
  return text.substr(at + verdict.size(), text.size() - at - verdict.size() - 2);
}

const std::string journal_prefix = "molvek: the run stops with status 1: ";

TEST(run_server, the_journal_is_told_why_a_run_stops_in_molvek_check_s_words) {
  for (const stop_case& c : stop_cases()) {
    if (c.status != 1) continue;
    SCOPED_TRACE(c.name);
    temp_dir dir, logs;
    for (const entry& e : c.entries) lay_out(dir, e);
    const told_run run = run_told(dir, logs, stderr_kind::journal);
    EXPECT_EQ(run.status, 1);
    // The run left the directory as it found it, so the check meets the same stop; a
    // full disk is the one stop here that a check, writing nothing, cannot foresee.
    const bool full_disk = std::any_of(c.entries.begin(), c.entries.end(), [](const entry& e) {
      return e.kind == entry_kind::link_to_dev_full;
    });
    const std::string clause =
        full_disk ? "\"molvek.in\" cannot be written (" + std::string(std::strerror(ENOSPC)) + ")"
                  : check_clause(dir, logs);
    EXPECT_EQ(run.said, journal_prefix + clause + "\n");
  }
  // Stops that the table above does not lay out: a zone file that is none, which comes
  // before anything else, two request files, and one locked by another run.
  struct stop {
    const char* name;
    std::vector<std::string> requests;  // entries holding a message
    std::vector<std::string> environment;
    bool locked = false;
  };
  const stop stops[] = {
      {"a zone file that is none", {"molvek.out"}, {"TZ=/dev/null"}},
      {"two request files", {"molvek.out", "MOLVEK.OUT"}, {}},
      {"a request file locked", {"molvek.out"}, {}, true},
  };
  for (const stop& c : stops) {
    SCOPED_TRACE(c.name);
    temp_dir dir, logs;
    write_file(dir / "config.mb", one_dir_config);
    for (const std::string& name : c.requests) write_file(dir / name, one_message);
    unique_fd held(c.locked ? ::open((dir / "molvek.out").c_str(), O_RDONLY | O_CLOEXEC) : -1);
    if (c.locked) {
      ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
    }
    const told_run run = run_told(dir, logs, stderr_kind::journal, c.environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.said, journal_prefix + check_clause(dir, logs, c.environment) + "\n");
  }
}

TEST(run_server, only_the_journal_is_told) {
  struct row {
    const char* name;
    stderr_kind kind;
    std::string requests;  // none: no request file, so the run stops
    int status;
    std::string said;
  };
  const row rows[] = {
      {"the journal, a run that stops", stderr_kind::journal, "", 1,
       journal_prefix + "\"molvek.out\" not found\n"},
      {"another file, a run that stops", stderr_kind::other_file, "", 1, ""},
      {"no journal, a run that stops", stderr_kind::no_journal, "", 1, ""},
      {"the journal, a complete run", stderr_kind::journal, one_message, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir, logs;
    write_file(dir / "config.mb", one_dir_config);
    if (!r.requests.empty()) write_file(dir / "molvek.out", r.requests);
    const told_run run = run_told(dir, logs, r.kind);
    EXPECT_EQ(run.status, r.status);
    EXPECT_EQ(run.said, r.said);
  }
}

// Memory that runs out and stays short, from each allocation of a run on: the run that
// stops still tells the journal, in one line, since telling it needs no memory.
TEST(run_server, the_journal_is_told_when_memory_runs_out) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "not under the sanitizers: their allocator must come first among "
                  "preloaded libraries";
#endif
  temp_dir logs;
  const std::string tally = logs / "tally";
  auto failing_from = [&](long n) {
    return std::vector<std::string>{
        "TZ=UTC0", std::string("LD_PRELOAD=") + MOLVEK_FAIL_ALLOC_LIBRARY,
        "FAIL_ALLOC_TALLY=" + tally, "FAIL_ALLOC_AT=" + std::to_string(n), "FAIL_ALLOC_ONWARD=1"};
  };
  auto lay_out_run = [](const temp_dir& dir) {
    write_file(dir / "config.mb", one_dir_config);
    write_file(dir / "molvek.out", one_message + one_message);
  };
  long allocations = 0;
  {
    temp_dir dir;
    lay_out_run(dir);
    ASSERT_EQ(run_told(dir, logs, stderr_kind::journal, failing_from(0)).status, 0);
    ASSERT_EQ(std::sscanf(read_file(tally).c_str(), "%ld", &allocations), 1);
  }
  ASSERT_GT(allocations, 0);
  size_t said_memory = 0;
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " and every later one fail");
    temp_dir dir;
    lay_out_run(dir);
    const told_run run = run_told(dir, logs, stderr_kind::journal, failing_from(n));
    if (run.status == 0) {
      EXPECT_EQ(run.said, "");
      continue;
    }
    ASSERT_EQ(run.status, 1);
    EXPECT_TRUE(run.said.starts_with(journal_prefix)) << run.said;
    EXPECT_EQ(run.said.find('\n'), run.said.size() - 1) << run.said;
    said_memory += run.said == journal_prefix + "memory ran out\n";
  }
  EXPECT_GT(said_memory, 0u);
}

// The replies the run must leave for the request file of `dir`, made in this
// process from the same inputs by the message exchange alone.
std::string answered_here(const temp_dir& dir, const std::vector<std::string>& words) {
  working_dir_guard inside(dir.path);
  exclusion_list exclusions = load_exclusion_list(words, dir / "pelsor.zuk");
  directory_table directories = load_directory_table(dir / "config.mb");
  listing_cache cache;
  reply_tables tables{directories, exclusions, cache};
  text_reader requests;
  EXPECT_TRUE(open_text_read(dir / "molvek.out", requests));
  text_writer replies;
  write_to_memory(replies);
  answer_requests(requests, replies, tables);
  return written_bytes(replies);
}

// A configuration whose paths are relative, as a sysop's are: the run and this process
// (inside the directory, see answered_here) list the same directories, and no
// temporary directory's name can make a path too long for its line.
std::string config_in(const temp_dir& dir) {
  std::filesystem::create_directory(dir / "files");
  write_file(dir / "files/README.TXT", std::string(1500, 'r'));
  return "BBS settings\r\n*** EOF\r\n"
         "A\r\nfiles/\r\nGeneral files\r\n"
         "/\r\nfiles/\r\nSlash files\r\n"
         "?\r\ngone/\r\nQuery files\r\n"
         "h\r\nfiles/\r\nLower files\r\n"
         "*** EOF\r\n";
}

struct complete_case {
  const char* name;
  std::string requests;
  std::vector<std::string> words;
  std::string exclusion_file;  // empty: none
  std::vector<std::string> shown;      // lines the reply must hold
  std::vector<std::string> not_shown;  // texts it must not hold
};

TEST(run_server, complete_runs_answer_every_message_and_delete_the_request_file) {
  const std::string menu = "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\n/EX\r\n";
  const std::string ask_all = "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -a/?h\r\n\r\n/EX\r\n";
  const complete_case cases[] = {
      {"words /? exclude only those two", menu, {"/?"}, "",
       {"Directory A -> General files\r\n", "Directory h -> Lower files\r\n"},
       {"Directory / ->", "Directory ? ->"}},
      {"words /? exclude from listings too", ask_all, {"/?"}, "",
       {"Directory A -> General files\r\nREADME.TXT     2k "}, {"Directory / ->", "Query"}},
      {"no words: the exclusion file decides", menu, {}, "hide -a\r\n",
       {"Directory / -> Slash files\r\n"}, {"Directory A ->"}},
      {"with words a directory named pelsor.zuk is never opened", menu, {"h"}, "",
       {"Directory A -> General files\r\n"}, {"Directory h ->"}},
      {"with a marked word a directory named pelsor.zuk is never opened", menu, {"-b"}, "",
       {"Directory A -> General files\r\n", "Directory h -> Lower files\r\n"}, {}},
      {"three messages", menu + ask_all + menu, {}, "",
       {"Directory ? -> Query files\r\nDirectory not found!\r\n\r\n"}, {}},
      {"the file ends inside a header block",
       "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: -a", {}, "",
       {"Subject: Directory from HUB.\r\n\r\nDirectory A -> General files\r\n",
        "\t(Server at HUB)\r\n/EX\r\n"},
       {}},
  };
  for (const complete_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "config.mb", config_in(dir));
    write_file(dir / "molvek.out", c.requests);
    if (!c.exclusion_file.empty()) write_file(dir / "pelsor.zuk", c.exclusion_file);
    if (!c.words.empty()) std::filesystem::create_directory(dir / "pelsor.zuk");
    // An earlier, longer reply file is truncated, not overwritten in place.
    write_file(dir / "molvek.in", std::string(100000, 'o'));
    const std::string expected = answered_here(dir, c.words);

    EXPECT_EQ(run_molvek(dir.path, c.words), 0);
    EXPECT_FALSE(path_exists(dir / "molvek.out"));
    const std::string reply = read_file(dir / "molvek.in");
    EXPECT_TRUE(same_bytes(reply, expected));
    for (const std::string& text : c.shown) EXPECT_NE(reply.find(text), std::string::npos) << text;
    for (const std::string& text : c.not_shown)
      EXPECT_EQ(reply.find(text), std::string::npos) << text;
    const std::string closing = "\t(Server at HUB)\r\n/EX\r\n";
    EXPECT_TRUE(reply.ends_with(closing));
  }
}

TEST(run_server, empty_and_blank_arguments_are_no_words) {
  // A DOS command tail splits at blanks, tabs and line feeds: an argument of none but
  // those gives no word, and with no words the exclusion file is read.
  const std::string menu = "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\n/EX\r\n";
  const std::vector<std::vector<std::string>> blank_words = {{""}, {" "}, {"\t\n"}, {"", " "}};
  for (const std::vector<std::string>& words : blank_words) {
    SCOPED_TRACE(testing::PrintToString(words));
    temp_dir dir;
    write_file(dir / "config.mb", config_in(dir));
    write_file(dir / "molvek.out", menu);
    write_file(dir / "pelsor.zuk", "hide -a\r\n");
    const std::string expected = answered_here(dir, {});
    EXPECT_EQ(run_molvek(dir.path, words), 0);
    const std::string reply = read_file(dir / "molvek.in");
    EXPECT_TRUE(same_bytes(reply, expected));
    EXPECT_EQ(reply.find("Directory A ->"), std::string::npos);
  }
  // Blanks inside an argument split it into words: "-x a" is the words -x and a.
  temp_dir dir;
  write_file(dir / "config.mb", config_in(dir));
  write_file(dir / "molvek.out", menu);
  const std::string split = answered_here(dir, {"-x", "a"});
  EXPECT_EQ(run_molvek(dir.path, {"-x a"}), 0);
  EXPECT_TRUE(same_bytes(read_file(dir / "molvek.in"), split));
}

// The lines of a system-call trace, and where the first line that begins with
// `call` and holds `detail` stands at or after `from` (the line count when none does).
struct call_trace {
  std::vector<std::string> lines;

  size_t find(const std::string& call, size_t from = 0, const std::string& detail = "") const {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].starts_with(call) && lines[i].find(detail) != std::string::npos) return i;
    return lines.size();
  }
};

call_trace trace_of_run(const temp_dir& dir) {
  const std::string trace_file = dir / "calls.trace";
  child_result result =
      run_traced(dir.path, trace_file, {"-e", "trace=openat,write,fsync,fdatasync,close,unlink"});
  EXPECT_EQ(exit_status(result), 0);
  call_trace trace;
  for (const traced_call& call : read_trace(trace_file)) trace.lines.push_back(call.line);
  return trace;
}

TEST(run_server, the_reply_file_is_on_disk_before_the_request_file_is_deleted) {
  if (std::string why = tracing_unavailable(); !why.empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to watch the run's calls: " << why;
  temp_dir dir;
  write_file(dir / "config.mb", one_dir_config);
  write_file(dir / "molvek.out", one_message);
  const call_trace trace = trace_of_run(dir);
  ASSERT_FALSE(path_exists(dir / "molvek.out"));

  const size_t created = trace.find(R"(openat(AT_FDCWD, "molvek.in", O_RDWR)");
  ASSERT_LT(created, trace.lines.size());
  const std::string& line = trace.lines[created];
  const std::string fd = line.substr(line.rfind("= ") + 2);
  const size_t written = trace.find("write(" + fd + ",", created);
  const size_t synced = std::min(trace.find("fsync(" + fd + ")", written),
                                 trace.find("fdatasync(" + fd + ")", written));
  const size_t closed = trace.find("close(" + fd + ")", synced);
  const size_t directory = trace.find(R"(openat(AT_FDCWD, ".", )", closed, "O_DIRECTORY");
  const size_t directory_synced = trace.find("fsync(", directory);
  const size_t deleted = trace.find(R"(unlink("molvek.out"))");
  EXPECT_LT(written, synced);
  EXPECT_LT(synced, closed);
  EXPECT_LT(closed, directory_synced);
  EXPECT_LT(directory_synced, deleted);
  EXPECT_LT(deleted, trace.lines.size());
  // Nothing more goes into the reply file once it was synced.
  EXPECT_GT(trace.find("write(" + fd + ",", synced), closed);
}

}  // namespace

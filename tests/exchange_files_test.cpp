// The exchange files on a multitasking system, end to end over the built program:
// a second run, a BBS holding a lock, links, FIFOs and devices, a request file that
// changes while a run finishes, a delete that fails. No sleep decides an outcome.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/as_nobody.h"
#include "support/fault_support.h"
#include "support/file_tree.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string config = "BBS\r\n*** EOF\r\nA\r\nfiles\\\r\nGeneral files\r\n";
const std::string menu_message =
    "To: MOLVEK @HUB\r\nFrom: SENDER\r\nSubject: menu\r\n\r\nhello\r\n/EX\r\n";
const std::string earlier_reply = "replies of the last run\r\n";

std::string messages(int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += menu_message;
  return all;
}

// A working directory with a configuration and `requests` in "molvek.out".
struct bbs {
  temp_dir dir;
  std::string requests;

  explicit bbs(std::string r = menu_message) : requests(std::move(r)) {
    write_file(dir / "config.mb", config);
    fs::create_directory(dir / "files");
    write_file(dir / "molvek.out", requests);
  }
  std::string operator/(const std::string& name) const { return dir / name; }

  // The reply file an undisturbed run leaves for the same requests.
  std::string reference() const {
    bbs copy(requests);
    EXPECT_EQ(run_molvek(copy.dir.path), 0);
    return read_file(copy / "molvek.in");
  }
};

// The run either kept the request file exactly, or answered all of it and deleted it.
void expect_request_kept(const bbs& b, const std::string& requests) {
  ASSERT_TRUE(path_exists(b / "molvek.out"));
  EXPECT_EQ(read_file(b / "molvek.out"), requests);
}

// Runs the built molvek in `dir`, killing it and failing the test if it has not
// ended after `limit`: a run that blocks on a FIFO or reads a device forever.
int run_bounded(const std::string& dir, std::chrono::seconds limit = std::chrono::seconds(20)) {
  pid_t child = start_molvek(dir);
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the run did not end";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until `fd` has data to read; false when none comes within a minute.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 60000) == 1;
}

std::string drain(int fd) {
  std::string bytes;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  return bytes;
}

// A run whose reply file is a FIFO, started once its reader is there, and seen to
// have begun writing: by then it holds its locks. The FIFO is not read until told.
struct fifo_reply_run {
  unique_fd reader;
  pid_t run = -1;

  explicit fifo_reply_run(const bbs& b) {
    make_fifo(b / "molvek.in");
    reader.reset(::open((b / "molvek.in").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_GE(reader.fd, 0);
    run = start_molvek(b.dir.path);
    EXPECT_TRUE(wait_readable(reader.fd));
  }

  // Everything the run writes, to its end.
  std::string read_all() {
    ::fcntl(reader.fd, F_SETFL, 0);
    return drain(reader.fd);
  }
};

TEST(exchange_files, links_fifos_and_devices_never_block_and_never_lose_a_request) {
  struct row {
    const char* name;
    void (*lay_out)(const bbs&);
  };
  const row rows[] = {
      {"molvek.in a symbolic link to molvek.out",
       [](const bbs& b) { make_symlink("molvek.out", b / "molvek.in"); }},
      {"molvek.in a hard link to molvek.out",
       [](const bbs& b) { ASSERT_EQ(::link((b / "molvek.out").c_str(), (b / "molvek.in").c_str()), 0); }},
      {"molvek.in a FIFO that nobody reads", [](const bbs& b) { make_fifo(b / "molvek.in"); }},
      {"molvek.out a FIFO",
       [](const bbs& b) {
         fs::remove(b / "molvek.out");
         make_fifo(b / "molvek.out");
       }},
      {"molvek.out a link to /dev/zero",
       [](const bbs& b) {
         fs::remove(b / "molvek.out");
         make_symlink("/dev/zero", b / "molvek.out");
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bbs b;
    r.lay_out(b);
    const bool regular_request = fs::is_regular_file(b / "molvek.out");
    if (!path_exists(b / "molvek.in")) write_file(b / "molvek.in", earlier_reply);
    const fs::file_status reply_status = fs::symlink_status(b / "molvek.in");

    EXPECT_EQ(run_bounded(b.dir.path), 1);
    if (regular_request) expect_request_kept(b, b.requests);
    EXPECT_EQ(fs::symlink_status(b / "molvek.in").type(), reply_status.type());
    if (reply_status.type() == fs::file_type::regular && regular_request &&
        !fs::equivalent(b / "molvek.in", b / "molvek.out")) {
      EXPECT_EQ(read_file(b / "molvek.in"), earlier_reply);
    }
  }
}

// A reply file reached through links lies in the directory the last one leads into:
// that directory's entry for it is synced before the delete, as the working
// directory's is, whether the run created the file there or found it. A link that
// stays in the working directory needs no sync beyond the working directory's.
TEST(exchange_files, the_directory_a_linked_reply_file_lies_in_is_synced_before_the_delete) {
  if (std::string why = tracing_unavailable(); !why.empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to watch the syncs: " << why;
  struct link_case {
    const char* what;
    void (*lay_out)(const bbs&);
    const char* reply_at;    // where the replies end up
    const char* synced_dir;  // the directory synced beside the working one, or null
  };
  const link_case cases[] = {
      {"created through a dangling link",
       [](const bbs& b) { make_symlink("OUT/REPLIES.TXT", b / "molvek.in"); }, "OUT/REPLIES.TXT",
       "OUT"},
      {"found through a link to a link, the second absolute",
       [](const bbs& b) {
         fs::create_directories(b / "OUT/DEEP");
         write_file(b / "OUT/DEEP/REPLIES.TXT", earlier_reply);
         make_symlink(b / "OUT/../OUT/DEEP/REPLIES.TXT", b / "HOP");
         make_symlink("HOP", b / "molvek.in");
       },
       "OUT/DEEP/REPLIES.TXT", "OUT/DEEP"},
      {"a link that leads back into the working directory",
       [](const bbs& b) { make_symlink("OUT/../REPLIES.TXT", b / "molvek.in"); }, "REPLIES.TXT",
       nullptr},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs b;
    fs::create_directory(b / "OUT");
    c.lay_out(b);
    const std::string trace_file = b / "calls.trace";
    child_result result =
        run_traced(b.dir.path, trace_file, {"-y", "-e", "trace=fsync,fdatasync,unlink"});
    ASSERT_EQ(exit_status(result), 0);
    EXPECT_EQ(read_file(b / c.reply_at), b.reference());

    const std::string working = fs::canonical(b.dir.path).string();
    const std::string reply = fs::canonical(b / c.reply_at).string();
    const std::string other = c.synced_dir ? fs::canonical(b / c.synced_dir).string() : "";
    bool deleted = false, other_synced = false;
    for (const traced_call& call : read_trace(trace_file)) {
      if (call.name == "unlink") {
        deleted = call.line.find("\"molvek.out\"") != std::string::npos;
        if (deleted) break;
        continue;
      }
      // What each sync before the delete was of: nothing but these three.
      const std::string of = call.line.substr(call.line.find('<') + 1,
                                              call.line.find(">)") - call.line.find('<') - 1);
      EXPECT_TRUE(of == working || of == reply || (c.synced_dir && of == other)) << call.line;
      other_synced = other_synced || (c.synced_dir && of == other);
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(other_synced, c.synced_dir != nullptr);
  }
}

// A linked reply file in a directory the run may enter and write in but not read (a
// drop box): that directory cannot be opened to sync it, so the file system the reply
// file lies on is synced instead, before the delete.
TEST(exchange_files, a_linked_reply_file_in_a_directory_the_run_may_not_read_is_synced_by_its_file_system) {
  nobody_user nobody;
  SKIP_UNLESS_NOBODY(nobody);
  if (std::string why = tracing_unavailable(); !why.empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to watch the syncs: " << why;
  bbs b;
  fs::create_directory(b / "OUT");
  make_symlink("OUT/REPLIES.TXT", b / "molvek.in");
  fs::permissions(b.dir.path, fs::perms(0777));
  fs::permissions(b / "molvek.out", fs::perms(0666));
  fs::permissions(b / "OUT", fs::perms(0333));
  const std::string trace_file = b / "calls.trace";
  std::vector<std::string> command = as_nobody(nobody, {MOLVEK_BINARY});
  command.insert(command.begin(), {find_program("strace"), "-f", "-qq", "-o", trace_file, "-y",
                                   "-e", "trace=fsync,fdatasync,syncfs,unlink"});
  child_result result =
      run_child({.command = command, .dir = b.dir.path, .environment = fault_environment()});
  ASSERT_EQ(exit_status(result), 0);
  EXPECT_EQ(read_file(b / "OUT/REPLIES.TXT"), b.reference());
  const std::string reply = fs::canonical(b / "OUT/REPLIES.TXT").string();
  bool file_system_synced = false;
  for (const traced_call& call : read_trace(trace_file)) {
    if (call.name == "unlink" && call.line.find("\"molvek.out\"") != std::string::npos) break;
    file_system_synced = file_system_synced ||
                         (call.name == "syncfs" && call.line.find("<" + reply + ">") != std::string::npos);
  }
  EXPECT_TRUE(file_system_synced);
}

TEST(exchange_files, a_reply_reader_that_quits_fails_the_run) {
  bbs b(messages(500));  // far more than a pipe holds
  fifo_reply_run fifo(b);
  fifo.reader.reset();
  child_result result = wait_child(fifo.run);
  EXPECT_TRUE(WIFEXITED(result.wait_status)) << "ended by signal " << WTERMSIG(result.wait_status);
  EXPECT_EQ(exit_status(result), 1);
  expect_request_kept(b, b.requests);
}

TEST(exchange_files, a_lock_held_on_either_file_stops_the_run_untouched) {
  for (const char* held : {"molvek.out", "molvek.in"}) {
    SCOPED_TRACE(std::string("lock held on ") + held);
    bbs b;
    write_file(b / "molvek.in", earlier_reply);
    unique_fd holder(::open((b / held).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run_molvek(b.dir.path), 1);
    expect_request_kept(b, b.requests);
    EXPECT_EQ(read_file(b / "molvek.in"), earlier_reply);
    holder.reset();
    EXPECT_EQ(run_molvek(b.dir.path), 0) << "the lock released, a run goes ahead";
  }
}

TEST(exchange_files, a_second_run_while_the_first_holds_the_lock_stops_at_once) {
  bbs b(messages(300));
  const std::string reference = b.reference();
  // The first run blocks on a reply FIFO that is not read yet, holding its locks.
  fifo_reply_run first(b);

  EXPECT_EQ(run_molvek(b.dir.path), 1);
  expect_request_kept(b, b.requests);

  // A FIFO with a reader is a reply file like any other.
  EXPECT_TRUE(same_bytes(first.read_all(), reference));
  EXPECT_EQ(exit_status(wait_child(first.run)), 0);
  EXPECT_FALSE(path_exists(b / "molvek.out"));
}

// A run paused by strace right after it synced the reply file: between its last read
// of the request file and the delete. `change` acts in the pause.
struct paused_run {
  std::string trace;
  pid_t strace_pid = -1;

  paused_run(const bbs& b, const temp_dir& scratch) : trace(scratch / "trace") {
    strace_pid = start_child({.command = {find_program("strace"), "-f", "-qq", "-o", trace, "-e",
                                          "trace=fsync", "-e", "inject=fsync:signal=STOP:when=1",
                                          MOLVEK_BINARY},
                              .dir = b.dir.path,
                              .environment = {"ASAN_OPTIONS=detect_leaks=0"}});
  }

  // The program's pid once strace reports it stopped; -1 when it never stops.
  pid_t wait_stopped() const {
    for (int i = 0; i < 60000; ++i) {
      std::string text = read_file(trace);
      size_t at = text.find(" --- stopped by SIGSTOP");
      if (at != std::string::npos) {
        size_t start = text.rfind('\n', at);
        return std::stoi(text.substr(start == std::string::npos ? 0 : start + 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

  int finish(pid_t program) const {
    ::kill(program, SIGCONT);
    return exit_status(wait_child(strace_pid));
  }
};

TEST(exchange_files, a_request_file_changed_before_the_delete_is_kept) {
  if (!tracing_unavailable().empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to pause a run";
  struct row {
    const char* name;
    void (*change)(const bbs&);
    int status;
    std::optional<std::string> requests_after;  // none: "molvek.out" gone
  };
  const row rows[] = {
      {"a message appended",
       [](const bbs& b) { write_file(b / "molvek.out", b.requests + menu_message); }, 1,
       menu_message + menu_message},
      {"a new file renamed over it",
       [](const bbs& b) {
         write_file(b / "new", "Subject: -a\r\n\r\n/EX\r\n");
         fs::rename(b / "new", b / "molvek.out");
       },
       1, "Subject: -a\r\n\r\n/EX\r\n"},
      {"rewritten in place, same size",
       [](const bbs& b) {
         std::string same = b.requests;
         same[same.find("menu")] = 'M';
         write_file(b / "molvek.out", same);
       },
       // A fill of one character: the string form trips a false -Wrestrict in g++ 12 at -O3.
       1, std::string(menu_message).replace(menu_message.find("menu"), 1, 1, 'M')},
      {"deleted by someone else", [](const bbs& b) { fs::remove(b / "molvek.out"); }, 0,
       std::nullopt},
      {"left alone", [](const bbs&) {}, 0, std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bbs b;
    const std::string reference = b.reference();
    // An old time, so that a rewrite in the pause cannot keep the same time.
    set_mtime(b / "molvek.out", utc_time({2001, 2, 3}));
    temp_dir scratch;
    paused_run run(b, scratch);
    pid_t program = run.wait_stopped();
    ASSERT_GT(program, 0) << read_file(run.trace);
    r.change(b);
    EXPECT_EQ(run.finish(program), r.status);
    EXPECT_TRUE(same_bytes(read_file(b / "molvek.in"), reference))
        << "the replies are complete either way";
    if (r.requests_after) {
      EXPECT_EQ(read_file(b / "molvek.out"), *r.requests_after);
    } else {
      EXPECT_FALSE(path_exists(b / "molvek.out"));
    }
  }
}

TEST(exchange_files, a_delete_that_fails_is_a_failure) {
  if (!tracing_unavailable().empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to fail the delete";
  bbs b;
  child_result result =
      run_traced(b.dir.path, "/dev/null", {"-e", "trace=unlink", "-e", "inject=unlink:error=EIO"});
  ASSERT_TRUE(WIFEXITED(result.wait_status));
  EXPECT_EQ(exit_status(result), 1);
  expect_request_kept(b, b.requests);
}

TEST(exchange_files, a_directory_the_run_may_not_write_in_is_a_failure) {
  nobody_user nobody;
  SKIP_UNLESS_NOBODY(nobody);
  bbs b;
  // Everything readable by the other user, the directory not writable by it.
  fs::permissions(b.dir.path, fs::perms(0755));
  write_file(b / "molvek.in", "");
  fs::permissions(b / "molvek.in", fs::perms(0666));
  child_result result = run_child({.command = as_nobody(nobody, {MOLVEK_BINARY}), .dir = b.dir.path});
  ASSERT_TRUE(WIFEXITED(result.wait_status));
  EXPECT_EQ(exit_status(result), 1);
  expect_request_kept(b, b.requests);
}

// --- a request file another process writes ---------------------------------------

// Holds the request file the way a writer or a DOS emulator's file sharing would.
enum class holder { none, writer, posix_lock, open_file_lock };

unique_fd hold_request_file(const bbs& b, holder how) {
  if (how == holder::none) return unique_fd();
  int flags = how == holder::writer ? O_WRONLY | O_APPEND : O_RDONLY;
  unique_fd fd(::open((b / "molvek.out").c_str(), flags | O_CLOEXEC));
  EXPECT_GE(fd.fd, 0);
  if (how == holder::posix_lock || how == holder::open_file_lock) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd.fd, how == holder::posix_lock ? F_SETLK : F_OFD_SETLK, &lock), 0);
  }
  return fd;
}

TEST(exchange_files, a_request_file_held_open_for_writing_or_locked_is_kept) {
  struct row {
    const char* name;
    holder how;
    int status;
  };
  const row rows[] = {
      {"nobody holds it", holder::none, 0},
      {"a writer holds it open", holder::writer, 1},
      {"a POSIX record lock on it", holder::posix_lock, 1},
      {"an open-file record lock on it", holder::open_file_lock, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bbs b;
    write_file(b / "molvek.in", earlier_reply);
    unique_fd held = hold_request_file(b, r.how);
    EXPECT_EQ(run_molvek(b.dir.path), r.status);
    if (r.status == 0) {
      EXPECT_FALSE(path_exists(b / "molvek.out"));
      continue;
    }
    expect_request_kept(b, b.requests);
    held.reset();
    EXPECT_EQ(run_molvek(b.dir.path), 0) << "once it is let go, a run answers it";
    EXPECT_FALSE(path_exists(b / "molvek.out"));
  }
}

TEST(exchange_files, a_run_that_cannot_lease_the_request_file_goes_on_without) {
  nobody_user nobody;
  SKIP_UNLESS_NOBODY(nobody);
  bbs b;
  // The request file is root's, the run nobody's: the lease is refused (EACCES), and
  // the run deletes as it would where there are no leases at all.
  fs::permissions(b.dir.path, fs::perms(0777));
  fs::permissions(b / "molvek.out", fs::perms(0644));
  child_result result = run_child({.command = as_nobody(nobody, {MOLVEK_BINARY}), .dir = b.dir.path});
  EXPECT_EQ(exit_status(result), 0);
  EXPECT_FALSE(path_exists(b / "molvek.out"));
}

// The number, counted from 1, of the run's first fcntl call that asks for the lease:
// the look for a break just before the delete.
size_t first_lease_check(const bbs& b, const std::string& trace) {
  bbs copy(b.requests);
  run_traced(copy.dir.path, trace, {"-e", "trace=fcntl"});
  size_t fcntl_calls = 0;
  for (const traced_call& call : read_trace(trace)) {
    if (call.name != "fcntl") continue;
    ++fcntl_calls;
    if (call.line.find("F_GETLEASE") != std::string::npos) return fcntl_calls;
  }
  return 0;
}

// The program that the tracer `tracer` started, or -1 while it has none.
pid_t traced_child(pid_t tracer) {
  std::string children = read_file("/proc/" + std::to_string(tracer) + "/task/" +
                                   std::to_string(tracer) + "/children");
  return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

// A call as /proc/PID/syscall shows it: its number, and its second argument when
// that tells it from other calls of the same number.
struct shown_call {
  const char* number;
  const char* second_argument = nullptr;
};

bool shows(const std::string& syscall_file, const shown_call& call) {
  std::istringstream fields(syscall_file);
  std::string number, first, second;
  fields >> number >> first >> second;
  return number == call.number && (!call.second_argument || second == call.second_argument);
}

// Waits until `tracer`'s program stands at the entry of `call`, where strace holds it
// for the pause injected. False when it never gets there.
bool paused_at(pid_t tracer, const shown_call& call) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t child = traced_child(tracer);
    if (child > 0 && shows(read_file("/proc/" + std::to_string(child) + "/syscall"), call))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(exchange_files, a_writer_that_opens_as_the_run_deletes_is_seen) {
  if (!tracing_unavailable().empty())
    GTEST_SKIP() << "needs strace, allowed to trace, to pause the run at a fixed call";
  temp_dir traces;
  struct row {
    const char* name;
    bool at_the_delete;  // paused at the unlink itself, past the last look for a break
    int status;
  };
  const row rows[] = {
      {"the writer opens before the last look", false, 1},
      {"the writer opens between the last look and the delete", true, 0},
  };
#if !defined(__x86_64__)
  GTEST_SKIP() << "the calls are told by their x86-64 numbers";
#endif
  // The two calls: unlink (87), and fcntl (72) asking F_GETLEASE (0x401).
  const shown_call unlink_call{"87"};
  const shown_call lease_check_call{"72", "0x401"};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bbs b;
    std::string pause = "delay_enter=1500000";
    std::string inject = r.at_the_delete
                             ? "inject=unlink:" + pause
                             : "inject=fcntl:" + pause + ":when=" +
                                   std::to_string(first_lease_check(b, traces / "fcntl"));
    std::string err = traces / "stderr";
    pid_t run = start_child({.command = {find_program("strace"), "-f", "-qq", "-o", "/dev/null",
                                         "-e", inject, MOLVEK_BINARY},
                             .dir = b.dir.path,
                             .environment = fault_environment(),
                             .err_file = err});
    // Once the run stands in its pause, the writer's open waits for the lease to go,
    // and breaks it.
    ASSERT_TRUE(paused_at(run, r.at_the_delete ? unlink_call : lease_check_call))
        << "the run never reached its pause";
    unique_fd writer(::open((b / "molvek.out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_GE(writer.fd, 0);
    const std::string more = menu_message;
    ASSERT_EQ(::write(writer.fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    writer.reset();
    child_result result = wait_child(run);
    EXPECT_EQ(exit_status(result), r.status);
    if (r.status == 1) {
      // Kept, with what the writer added: a later run answers it whole.
      expect_request_kept(b, b.requests + more);
      EXPECT_EQ(run_molvek(b.dir.path), 0);
      EXPECT_FALSE(path_exists(b / "molvek.out"));
    } else {
      // The writer wrote into the deleted file; the run says so on standard error.
      EXPECT_FALSE(path_exists(b / "molvek.out"));
      EXPECT_NE(read_file(err).find("opened for writing as it was deleted"), std::string::npos)
          << read_file(err);
    }
  }
}

}  // namespace

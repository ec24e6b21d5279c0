// The tosser's lock: each state its file can be in and what a pass makes of it, the guard
// that removes a killed pass's lock, and passes that hold it, wait for it, or stop on it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "netmail/netmail_failure.h"
#include "netmail/tosser_lock.h"
#include "support/as_nobody.h"
#include "support/netmail_fixture.h"

namespace {

void pause_for(long milliseconds) {
  timespec step{milliseconds / 1000, milliseconds % 1000 * 1000000};
  while (::nanosleep(&step, &step) != 0) {
  }
}

// A PID that names no process: a child that has ended and been reaped.
long dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child that runs `set_up`, then waits to be killed; returned once `set_up` is done.
pid_t start_holder(const std::function<void()>& set_up) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    set_up();
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  return child;
}

// A process that holds an flock on `path`, made with this program's text, until killed:
// a live pass, as far as the lock can tell.
pid_t hold_as_live_pass(const std::string& path) {
  return start_holder([&] {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    const std::string text = lock_text(static_cast<long>(::getpid()), "this-boot");
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ::_exit(1);
  });
}

// A child that takes the lock as a pass does (saying at once that it waits), checks that it
// holds it, and lets it go: exit 0, or 3 with the failure's line on standard error.
pid_t start_taker(const std::string& path, const std::string& err_file) {
  pid_t child = ::fork();
  if (child == 0) {
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    try {
      tosser_lock lock = take_tosser_lock(path, std::chrono::milliseconds(0));
      if (examine_tosser_lock(path) != lock_holder::live_pass) ::_exit(4);
      release_tosser_lock(lock);
      ::_exit(path_exists(path) ? 5 : 0);
    } catch (const netmail_failure& failure) {
      const std::string line = std::string(failure.what()) + "\n";
      ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
      ::_exit(3);
    }
  }
  return child;
}

// The names in `dir` but `except`, sorted.
std::vector<std::string> entries_but(const temp_dir& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    if (entry.path().filename() != except) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int ended_status(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool still_running(pid_t child) { return ::waitpid(child, nullptr, WNOHANG) == 0; }

TEST(tosser_lock, only_this_programs_text_names_a_maker) {
  struct text_case {
    std::string bytes;
    long maker;  // 0: none
  };
  const text_case cases[] = {
      {"molvek-netmail 4321 0c1f-boot\n", 4321},
      {lock_text(77, "a1b2"), 77},
      {"", 0},  // crashmail's lock
      {"molvek-netmail 4321\n", 0},
      {"molvek-netmail 4321 boot", 0},
      {"molvek-netmail 0 boot\n", 0},
      {"molvek-netmail x boot\n", 0},
      {"molvek-netmail 12 two words\n", 0},
      {"crashmail 4321 boot\n", 0},
  };
  for (const text_case& c : cases) {
    std::optional<long> maker = lock_maker(c.bytes);
    EXPECT_EQ(maker.value_or(0), c.maker) << c.bytes;
  }
}

// Each state, its holder, and a pass's answer to it: made at once, a wait until it is
// freed, or a stop naming the file.
TEST(tosser_lock, each_state_of_the_lock_file_and_what_a_pass_makes_of_it) {
  enum class outcome { made, waits, stops };
  struct state_case {
    const char* what;
    std::function<pid_t(const std::string& path)> lay_out;  // a holder process to kill, or 0
    lock_holder holder;
    outcome taken;
    const char* says;  // what a stop says after the file's name, or the line said
  };
  const state_case cases[] = {
      {"no file", [](const std::string&) { return 0; }, lock_holder::none, outcome::made, ""},
      {"crashmail's empty file",
       [](const std::string& path) {
         write_file(path, "");
         return 0;
       },
       lock_holder::tosser, outcome::waits, " (the tosser's)"},
      {"another program's text",
       [](const std::string& path) {
         write_file(path, "busy since 12:00\n");
         return 0;
       },
       lock_holder::tosser, outcome::waits, " (the tosser's)"},
      {"this program's, its maker killed",
       [](const std::string& path) {
         write_file(path, lock_text(dead_pid(), "this-boot"));
         return 0;
       },
       lock_holder::killed_pass, outcome::made, "removed"},
      {"this program's from before a reboot, the PID in use now",
       [](const std::string& path) {
         write_file(path, lock_text(static_cast<long>(::getppid()), "another-boot"));
         return 0;
       },
       lock_holder::killed_pass, outcome::made, "removed"},
      {"this program's, held by a pass that runs", hold_as_live_pass, lock_holder::live_pass,
       outcome::waits, " (held by molvek-netmail, pid "},
      {"a directory",
       [](const std::string& path) {
         ::mkdir(path.c_str(), 0755);
         return 0;
       },
       lock_holder::none, outcome::stops, " is a directory, not a lock file"},
      {"a symbolic link",
       [](const std::string& path) {
         EXPECT_EQ(::symlink("elsewhere", path.c_str()), 0);
         return 0;
       },
       lock_holder::none, outcome::stops, " is a symbolic link, not a lock file"},
      {"a FIFO",
       [](const std::string& path) {
         ::mkfifo(path.c_str(), 0644);
         return 0;
       },
       lock_holder::none, outcome::stops, " is not a regular file"},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string path = dir / "crashmail.prefs.busy", err = dir / "taker.err";
    const pid_t holder = c.lay_out(path);
    if (c.taken == outcome::stops) {
      try {
        examine_tosser_lock(path);
        ADD_FAILURE() << "examined";
      } catch (const netmail_failure& failure) {
        EXPECT_EQ(std::string(failure.what()), "the tosser's lock " + path + c.says);
      }
      EXPECT_EQ(ended_status(start_taker(path, err)), 3);
      EXPECT_EQ(read_file(err), "the tosser's lock " + path + c.says + "\n");
      EXPECT_EQ(entries_but(dir, "taker.err"), std::vector<std::string>{"crashmail.prefs.busy"})
          << "the bad file is left as it was, and nothing else";
      continue;
    }
    EXPECT_EQ(examine_tosser_lock(path), c.holder);
    const std::optional<long> maker =
        c.holder == lock_holder::killed_pass ? lock_maker(read_file(path)) : std::nullopt;
    const pid_t taker = start_taker(path, err);
    if (c.taken == outcome::waits) {
      pause_for(300);
      EXPECT_TRUE(still_running(taker)) << "it did not wait";
      if (holder > 0) {
        // Killed: its lock stays, stale, and the waiting pass removes it.
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
      } else {
        ::unlink(path.c_str());  // the tosser ends
      }
    }
    EXPECT_EQ(ended_status(taker), 0) << read_file(err);
    const std::string said = read_file(err);
    if (c.taken == outcome::waits) {
      EXPECT_EQ(said.find("molvek-netmail: waiting for the tosser's lock " + path + c.says), 0u)
          << said;
      EXPECT_EQ(said.find("waiting", 20), std::string::npos) << "said more than once: " << said;
    } else if (std::string(c.says) == "removed") {
      EXPECT_EQ(said, "molvek-netmail: removed the tosser's lock " + path +
                          " that a killed pass (pid " + std::to_string(maker.value_or(0)) +
                          ") left\n");
    } else {
      EXPECT_EQ(said, "");
    }
    EXPECT_FALSE(path_exists(path));
    EXPECT_EQ(entries_but(dir, "taker.err"), std::vector<std::string>{}) << "a name left";
  }
}

// A pass killed while it holds the lock: its guard removes the lock, so that the tosser,
// which knows nothing of the flock, is not kept waiting. It never removes a lock that is
// no longer the pass's own, such as crashmail's made after a sysop's UNLOCK.
TEST(tosser_lock, a_killed_pass_leaves_no_lock_and_never_removes_the_tossers) {
  // This process adopts the guard when its pass dies, so it can wait for the guard's end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool tosser_took_over : {false, true}) {
    SCOPED_TRACE(tosser_took_over ? "crashmail's lock in its place" : "the pass's own lock");
    temp_dir dir;
    const std::string path = dir / "crashmail.prefs.busy";
    // The lock is taken in the child and never let go: the child is killed holding it.
    pid_t pass = start_holder([&] { new tosser_lock(take_tosser_lock(path, tosser_lock_patience)); });
    EXPECT_EQ(lock_maker(read_file(path)).value_or(0), pass);
    EXPECT_EQ(examine_tosser_lock(path), lock_holder::live_pass);
    if (tosser_took_over) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      write_file(path, "");
    }
    ::kill(pass, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_EQ(path_exists(path), tosser_took_over);
    if (tosser_took_over) {
      EXPECT_EQ(examine_tosser_lock(path), lock_holder::tosser);
    }
  }
  // Killed while it waits for crashmail's lock: its file with the lock's text, made to be
  // linked into place, goes too, and crashmail's lock stays.
  temp_dir dir;
  const std::string path = dir / "crashmail.prefs.busy";
  write_file(path, "");
  pid_t waiting = ::fork();
  if (waiting == 0) {
    take_tosser_lock(path, tosser_lock_patience);
    ::_exit(1);
  }
  pause_for(300);
  EXPECT_NE(entries_but(dir, ""), std::vector<std::string>{"crashmail.prefs.busy"})
      << "no file made to be linked";
  ::kill(waiting, SIGKILL);
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  EXPECT_EQ(entries_but(dir, ""), std::vector<std::string>{"crashmail.prefs.busy"});
  EXPECT_EQ(read_file(path), "");
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(tosser_lock, letting_go_removes_only_the_file_the_pass_made) {
  temp_dir dir;
  const std::string path = dir / "crashmail.prefs.busy";
  tosser_lock lock = take_tosser_lock(path, tosser_lock_patience);
  EXPECT_EQ(lock_maker(read_file(path)).value_or(0), ::getpid());
  // A tosser that ignored the lock removed it, and a next run made its own.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  write_file(path, "");
  release_tosser_lock(lock);
  EXPECT_TRUE(path_exists(path));
  EXPECT_EQ(examine_tosser_lock(path), lock_holder::tosser);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // crashmail found no lock a moment before the pass made it, and creates it with O_TRUNC:
  // it holds the lock now, and removes it when it ends.
  tosser_lock raced = take_tosser_lock(path, tosser_lock_patience);
  int tosser = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(tosser, 0);
  ::close(tosser);
  release_tosser_lock(raced);
  EXPECT_TRUE(path_exists(path)) << "crashmail's lock was removed";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  {
    tosser_lock dropped = take_tosser_lock(path, tosser_lock_patience);
  }
  EXPECT_FALSE(path_exists(path)) << "a lock dropped as a pass stops is removed too";
}

// A fake molvek that fails unless the lock is held, with this pass's text, while it runs:
// between the scan and the marks.
std::string molvek_checking_lock(const gateway_setup& setup, const std::string& lock) {
  const std::string path = setup.root / "molvek-checking-lock";
  write_file(path, "#!/bin/sh\ngrep -q '^molvek-netmail [0-9]* ' " + lock + " || exit 9\nexec " +
                       std::string(MOLVEK_BINARY) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(tosser_lock, a_pass_waits_for_the_tosser_and_holds_the_lock_while_it_answers) {
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::string lock = setup.root / "crashmail.prefs.busy";
  write_file(lock, "");  // crashmail tosses
  const std::map<std::string, std::string> before = setup.area_files();
  const std::string err = setup.root / "pass.err";
  pid_t pass = start_child({.command = setup.command({"--tosser-lock", lock},
                                                     molvek_checking_lock(setup, lock)),
                            .dir = setup.exchange,
                            .err_file = err});
  pause_for(500);
  EXPECT_TRUE(still_running(pass)) << read_file(err);
  EXPECT_EQ(setup.area_files(), before) << "the area was touched while the tosser held it";
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  EXPECT_EQ(exit_status(wait_child(pass)), 0) << read_file(err);
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_TRUE(header_of(setup.message("2.msg")).attribute & message_attribute::received);
  EXPECT_FALSE(path_exists(lock));
}

// A whole pass killed while it holds the lock (by its molvek, so between the scan and the
// marks): the lock is gone once the pass is, and the next pass answers.
TEST(tosser_lock, a_pass_killed_while_it_holds_the_lock_leaves_none) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::string lock = setup.root / "crashmail.prefs.busy";
  const std::string killer = setup.root / "molvek-killing-its-pass";
  write_file(killer, "#!/bin/sh\nkill -KILL $PPID\n");
  ::chmod(killer.c_str(), 0755);
  pass_result killed = run_gateway(setup, {"--tosser-lock", lock}, killer);
  EXPECT_EQ(killed.status, -1) << killed.err;
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_FALSE(path_exists(lock)) << "left: " << read_file(lock);
  pass_result next = run_gateway(setup, {"--tosser-lock", lock});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(replies_in(setup).size(), 1u);
  EXPECT_FALSE(path_exists(lock));
}

// A lock file that cannot be used stops the pass before it touches anything, with one line
// naming the file; once it is put right, the next pass answers.
TEST(tosser_lock, a_lock_that_cannot_be_used_stops_the_pass_and_loses_nothing) {
  struct bad_case {
    const char* what;
    std::function<std::string(const gateway_setup&)> lock;  // the --tosser-lock value
    std::string says;                                       // after the lock's path
    bool as_nobody = false;
  };
  const bad_case cases[] = {
      {"a directory",
       [](const gateway_setup& s) {
         const std::string path = s.root / "prefs.busy";
         ::mkdir(path.c_str(), 0755);
         return path;
       },
       " is a directory, not a lock file"},
      {"in a directory that is not there",
       [](const gateway_setup& s) { return s.root / "missing/prefs.busy"; },
       ": No such file or directory"},
      {"a file the pass's user may not read",
       [](const gateway_setup& s) {
         const std::string path = s.root / "prefs.busy";
         write_file(path, "");
         ::chmod(path.c_str(), 0600);
         return path;
       },
       ": Permission denied", true},
      {"in a directory the pass's user may not write",
       [](const gateway_setup& s) {
         const std::string dir = s.root / "etc";
         ::mkdir(dir.c_str(), 0755);
         return dir + "/prefs.busy";
       },
       ": Permission denied", true},
  };
  nobody_user user;
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && !user.unavailable.empty()) continue;
    gateway_setup setup;
    for (const std::string& dir : {setup.root.path, setup.exchange, setup.area})
      ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    test_netmail mail;
    setup.put("2.msg", mail);
    ::chmod((setup.area + "/2.msg").c_str(), 0666);
    const std::string lock = c.lock(setup);
    const std::map<std::string, std::string> before = setup.area_files();
    const std::string molvek = c.as_nobody ? copy_for_nobody(user, MOLVEK_BINARY) : MOLVEK_BINARY;
    std::vector<std::string> command = setup.command({"--tosser-lock", lock}, molvek);
    if (c.as_nobody) command = as_nobody(user, command);
    const std::string err = setup.root / "pass.err";
    EXPECT_EQ(exit_status(run_child({.command = command, .dir = setup.exchange, .err_file = err})),
              1);
    const std::string said = read_file(err);
    EXPECT_NE(said.find(lock + c.says + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_EQ(setup.area_files(), before);
    EXPECT_FALSE(path_exists(setup.exchange + "/molvek-netmail.pending"));
    pass_result pass = run_gateway(setup);
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_EQ(replies_in(setup).size(), 1u);
  }
}

// On a read-only file system (a tmpfs mounted so in a mount namespace of its own): the
// create fails with EROFS, and the pass stops before it touches anything.
TEST(tosser_lock, a_lock_on_a_read_only_file_system_stops_the_pass) {
  const std::string unshare = find_program("unshare");
  if (unshare.empty() || ::geteuid() != 0) GTEST_SKIP() << "needs unshare and root";
  gateway_setup setup;
  setup.put("2.msg", {});
  const std::string etc = setup.root / "etc";
  ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
  const std::map<std::string, std::string> before = setup.area_files();
  std::string pass;
  for (const std::string& word : setup.command({"--tosser-lock", etc + "/prefs.busy"}))
    pass += " '" + word + "'";
  const std::string err = setup.root / "pass.err";
  const int status = exit_status(run_child(
      {.command = {unshare, "-m", "sh", "-c",
                   "mount -t tmpfs -o ro,size=64k tmpfs '" + etc + "' || exit 77; exec" + pass},
       .dir = setup.exchange,
       .err_file = err}));
  if (status == 77) GTEST_SKIP() << "no mount here: " << read_file(err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file(err), "molvek-netmail: cannot make the tosser's lock " + etc +
                                "/prefs.busy: Read-only file system\n");
  EXPECT_EQ(setup.area_files(), before);
}

}  // namespace

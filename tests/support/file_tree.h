// Building file trees for the listing tests: files of chosen size (sparse) and
// modification date, links, pipes, and the local time zone and working directory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// A calendar date; files made by make_file are stamped at its noon, UTC.
struct file_date {
  int year = 1989;
  unsigned month = 8;
  unsigned day = 8;
};

/// Seconds since the epoch of `date` at hh:mm UTC.
inline time_t utc_time(const file_date& date, int hour = 12, int minute = 0) {
  struct tm t {};
  t.tm_year = date.year - 1900;
  t.tm_mon = static_cast<int>(date.month) - 1;
  t.tm_mday = static_cast<int>(date.day);
  t.tm_hour = hour;
  t.tm_min = minute;
  return ::timegm(&t);
}

/// Sets the modification time of `path` (links followed).
inline void set_mtime(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat failed: " + path);
}

/// Creates `path` as a sparse file of `size` bytes dated `date`.
inline void make_file(const std::string& path, uint64_t size = 0, file_date date = {}) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!sized) throw std::runtime_error("ftruncate failed: " + path);
  set_mtime(path, utc_time(date));
}

/// Creates the directory `path`.
inline void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + path);
}

/// Creates a symbolic link at `path` pointing to `target`.
inline void make_symlink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0)
    throw std::runtime_error("symlink failed: " + path);
}

/// Creates a named pipe at `path`.
inline void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

/// The names in `dir` other than "." and "..", in the order readdir yields them.
inline std::vector<std::string> readdir_order(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw std::runtime_error("opendir failed: " + dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

/// `path` with every "/" written as a backslash, as a DOS configuration has it.
inline std::string dos_path(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

/// Sets TZ for its lifetime and restores the earlier value afterwards.
struct time_zone_guard {
  std::optional<std::string> saved;
  explicit time_zone_guard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~time_zone_guard() {
    if (saved) {
      ::setenv("TZ", saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  time_zone_guard(const time_zone_guard&) = delete;
  time_zone_guard& operator=(const time_zone_guard&) = delete;
};

/// Makes `dir` the working directory for its lifetime.
struct working_dir_guard {
  int saved = -1;
  explicit working_dir_guard(const std::string& dir) {
    saved = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved < 0 || ::chdir(dir.c_str()) != 0)
      throw std::runtime_error("cannot enter " + dir);
  }
  ~working_dir_guard() {
    if (::fchdir(saved) != 0) std::abort();
    ::close(saved);
  }
  working_dir_guard(const working_dir_guard&) = delete;
  working_dir_guard& operator=(const working_dir_guard&) = delete;
};

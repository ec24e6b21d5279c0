// The launcher: requests and answers go as length-prefixed strings and a plain struct
// over two pipes; the launcher ends when the benchmark closes its request pipe.
#include "run_launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace {

// A pipe may hand over fewer bytes than asked for, so the loop goes on until all have come. End of
// file and an error both give false, and `data` may then be partly filled.
bool read_all(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void put_string(std::string& out, const std::string& text) {
  auto size = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size).append(text);
}

bool get_string(int fd, std::string& text) {
  uint32_t size = 0;
  if (!read_all(fd, &size, sizeof size)) return false;
  // An empty string works too: `read_all` with size 0 returns true without reading.
  text.resize(size);
  return read_all(fd, text.data(), size);
}

// A request: the count of strings, then the directory, the preload, whether TZ is set,
// its value and the arguments.
bool get_request(int fd, std::vector<std::string>& argv, std::string& dir,
                 run_setting& setting) {
  uint32_t count = 0;
  // The first four strings have fixed places and are indexed below without a further check, so a
  // smaller count is refused.
  if (!read_all(fd, &count, sizeof count) || count < 4) return false;
  std::vector<std::string> strings(count);
  for (std::string& s : strings)
    if (!get_string(fd, s)) return false;
  dir = strings[0];
  setting.preload = strings[1];
  // `serve` passes the same `setting` for each request, so without the reset a run with no TZ
  // would inherit the zone of the run before it.
  setting.tz.reset();
  if (strings[2] == "1") setting.tz = strings[3];
  argv.assign(strings.begin() + 4, strings.end());
  return true;
}

// Leaving by `_exit` skips the exit handlers and the stdio buffers that the fork copied from the
// benchmark.
[[noreturn]] void serve(int requests, int answers) {
  std::vector<std::string> argv;
  std::string dir;
  run_setting setting;
  while (get_request(requests, argv, dir, setting)) {
    run_figures figures = timed_run(argv, dir, setting);
    // The struct's raw bytes will do because both ends of the pipe are the same program, with the
    // same layout.
    if (!write_all(answers, &figures, sizeof figures)) break;
  }
  ::_exit(0);
}

}  // namespace

run_launcher start_run_launcher() {
  int to[2], from[2];
  if (::pipe(to) != 0 || ::pipe(from) != 0) throw std::runtime_error("cannot make pipes");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork the launcher");
  if (pid == 0) {
    ::close(to[1]);
    ::close(from[0]);
    // The child's copy of `to[1]` must be closed by now: while it stayed open, `serve` would never
    // see end of file and `stop_run_launcher` would wait forever.
    serve(to[0], from[1]);
  }
  ::close(to[0]);
  ::close(from[1]);
  return {pid, to[1], from[0]};
}

run_figures launched_run(const run_launcher& launcher, const std::vector<std::string>& argv,
                         const std::string& dir, const run_setting& setting) {
  std::string request;
  auto count = static_cast<uint32_t>(argv.size() + 4);
  request.append(reinterpret_cast<const char*>(&count), sizeof count);
  put_string(request, dir);
  put_string(request, setting.preload);
  put_string(request, setting.tz ? "1" : "0");
  // The value is sent even when TZ is unset, to keep the arguments at index 4 onwards; the "0" or
  // "1" before it tells an unset TZ from an empty one.
  put_string(request, setting.tz.value_or(""));
  for (const std::string& arg : argv) put_string(request, arg);
  run_figures figures;
  // The launcher answers only after reading a whole request, so the request must be written in
  // full before waiting for the figures.
  if (!write_all(launcher.requests, request.data(), request.size()) ||
      !read_all(launcher.answers, &figures, sizeof figures))
    throw std::runtime_error("the run launcher has gone");
  return figures;
}

void stop_run_launcher(run_launcher& launcher) {
  if (launcher.pid < 0) return;
  ::close(launcher.requests);
  ::close(launcher.answers);
  ::waitpid(launcher.pid, nullptr, 0);
  // Marks the launcher as stopped, so that a second call returns at once and closes no descriptor
  // twice.
  launcher.pid = -1;
}

// The area: one readdir stream per scan, opens relative to the area's descriptor, and
// link(2) for every new name, which fails rather than replace a file that appeared.
#include "netmail/netmail_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "netmail/durable_file.h"
#include "netmail/netmail_failure.h"

namespace {

// A new message enters the area in two steps: write_temporary creates the complete file under a
// hidden name, then link_into_place gives it a number above the floor that numbers_above worked
// out from the caller's scan. Existing messages go through open_message, and mark_received later
// writes through the descriptor and header that it filled. Files are reached by name relative to
// the descriptor open_area holds, while the path serves failure messages. Trouble with a single
// message comes back as text for the caller to report; other failures end the pass through
// stop_pass.
constexpr std::string_view temporary_prefix = ".molvek-netmail-";

std::string in_area(const netmail_area& area, const std::string& name) {
  return area.path + "/" + name;
}

// The pid in a temporary file's name ".molvek-netmail-PID-N.tmp", or 0.
pid_t temporary_owner(std::string_view name) {
  if (!name.starts_with(temporary_prefix) || !name.ends_with(".tmp")) return 0;
  name.remove_prefix(temporary_prefix.size());
  long long pid = 0;
  size_t digits = 0;
  // Stops after ten digits; an eleventh then stands where the hyphen must be, and the name is
  // refused. ".molvek-netmail-1234-0.tmp" gives 1234.
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 10)
    pid = pid * 10 + (name[digits++] - '0');
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return 0;
  return static_cast<pid_t>(pid);
}

// Reads the entries of the area's directory, each given to `each`.
void read_entries(const netmail_area& area, const std::function<void(const dirent& entry)>& each) {
  // Opening "." afresh gives each scan its own read position, and closedir can close this
  // descriptor without touching the area's.
  int fd = ::openat(area.directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) stop_pass("cannot read the netmail directory " + area.path, errno);
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    int error = errno;
    ::close(fd);
    stop_pass("cannot read the netmail directory " + area.path, error);
  }
  for (;;) {
    // readdir returns null both at the end and on an error, so errno tells them apart. It is
    // cleared on every turn because the callback may have set it.
    errno = 0;
    dirent* entry = ::readdir(stream);
    if (!entry) break;
    try {
      each(*entry);
    } catch (...) {
      ::closedir(stream);
      throw;
    }
  }
  // Saved before closedir, which may change errno.
  int error = errno;
  ::closedir(stream);
  if (error != 0) stop_pass("cannot read the netmail directory " + area.path, error);
}

}  // namespace

netmail_area open_area(const std::string& path) {
  netmail_area area;
  area.path = path;
  area.directory.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (area.directory.fd < 0) stop_pass("cannot open the netmail directory " + path, errno);
  area.pid = static_cast<long>(::getpid());
  return area;
}

uint64_t message_number(std::string_view name) {
  size_t dot = name.find('.');
  // The dot sits after one to nine digits with exactly three characters behind it: in "12.msg" the
  // dot is at 2 and the size is 6. Leading zeros pass, so "007.msg" is 7, while "0.msg" gives 0
  // and so counts as no message.
  if (dot == 0 || dot == std::string_view::npos || dot > 9 || name.size() != dot + 4) return 0;
  uint64_t number = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  std::string_view suffix = name.substr(dot + 1);
  for (size_t i = 0; i < 3; ++i)
    if ((suffix[i] | 0x20) != "msg"[i]) return 0;
  return number;
}

void for_each_entry(const netmail_area& area,
                    const std::function<void(const std::string& name, uint64_t number,
                                             bool listed_regular)>& each) {
  read_entries(area, [&](const dirent& entry) {
    // A file system that doesn't report types gives DT_UNKNOWN, which is passed on as false and
    // only costs an fstat in open_message.
    if (uint64_t number = message_number(entry.d_name); number != 0)
      each(entry.d_name, number, entry.d_type == DT_REG);
  });
}

message_file open_message(const netmail_area& area, const std::string& name, bool for_update,
                          bool listed_regular) {
  message_file message;
  int flags = (for_update ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  message.fd.reset(::openat(area.directory.fd, name.c_str(), flags));
  if (message.fd.fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      message.gone = true;
      message.problem = "gone before it could be read";
    } else if (error == ELOOP) {
      message.problem = "a symbolic link, not a message";
    } else if (error == EISDIR) {
      // Only an open for writing fails this way; a directory opened for reading succeeds and is
      // caught by the type check below.
      message.problem = "a directory, not a message";
    } else if (error == EACCES || error == EPERM || error == ENXIO || error == EROFS) {
      message.problem = std::string("cannot be opened: ") + std::strerror(error);
    } else {
      stop_pass("cannot open " + in_area(area, name), error);
    }
    return message;
  }
  struct stat status {};
  // When the directory listed a regular file, status stays unfilled, and the next test must not
  // look at it.
  if (!listed_regular && ::fstat(message.fd.fd, &status) != 0)
    stop_pass("cannot examine " + in_area(area, name), errno);
  if (!listed_regular && !S_ISREG(status.st_mode)) {
    message.problem = S_ISDIR(status.st_mode) ? "a directory, not a message"
                                              : "not a regular file (a FIFO, socket or device)";
    return message;
  }
  // Ends with the head full or the end of the file found. A message of exactly 4096 bytes fills
  // the head and leaves `whole` false, since no read has seen its end.
  while (message.head_size < message.head.size()) {
    ssize_t n =
        ::pread(message.fd.fd, message.head.data() + message.head_size,
                message.head.size() - message.head_size, static_cast<off_t>(message.head_size));
    if (n < 0 && errno == EINTR) continue;
    // Replaced by a FIFO or a directory since the directory was read.
    if (n < 0 && (errno == ESPIPE || errno == EISDIR)) {
      message.problem = "not a regular file (a FIFO, socket or device)";
      return message;
    }
    if (n < 0) stop_pass("cannot read " + in_area(area, name), errno);
    if (n == 0) {
      message.whole = true;
      break;
    }
    message.head_size += static_cast<size_t>(n);
    // A regular file gives what it holds in one read; a short one is its end.
    if (message.head_size >= message_header_size && message.head_size < message.head.size()) {
      message.whole = true;
      break;
    }
  }
  message.problem = read_header(reinterpret_cast<const unsigned char*>(message.head.data()),
                                message.head_size, message.header);
  return message;
}

uint64_t numbers_above(const netmail_area& area, uint64_t highest_entry) {
  // The floor of 1 keeps 1.msg free for the mark: in an empty area the first number tried is 2.
  // With a highest entry of 40 and a mark of 57 the result is 57, and 58 is tried first.
  uint64_t above = highest_entry < 1 ? 1 : highest_entry;
  for (const char* name : {"1.msg", "1.MSG"}) {
    // A missing mark comes back with `problem` set and is simply passed over.
    message_file mark = open_message(area, name, false);
    if (mark.problem.empty() && mark.header.reply_to > above) above = mark.header.reply_to;
  }
  return above;
}

std::string write_temporary(const netmail_area& area, std::string_view bytes, size_t index) {
  const std::string name = std::string(temporary_prefix) + std::to_string(area.pid) + "-" +
                           std::to_string(index) + ".tmp";
  try {
    create_file(area.directory.fd, name, bytes, false, in_area(area, name));
  } catch (...) {
    // A reply cut off by a full disk or a file-size limit is of no use to anyone.
    ::unlinkat(area.directory.fd, name.c_str(), 0);
    throw;
  }
  return name;
}

uint64_t link_into_place(const netmail_area& area, const std::string& temporary, uint64_t above) {
  for (uint64_t number = above + 1;; ++number) {
    const std::string name = std::to_string(number) + ".msg";
    // Testing that the number is free and taking it are one step here. With `above` at 57 and
    // 58.msg present, linkat fails with EEXIST and 59 is tried. The file is already complete, so
    // no reader sees part of a message under its number.
    if (::linkat(area.directory.fd, temporary.c_str(), area.directory.fd, name.c_str(), 0) == 0) {
      if (::unlinkat(area.directory.fd, temporary.c_str(), 0) != 0)
        stop_pass("cannot remove " + in_area(area, temporary), errno);
      return number;
    }
    // Another program took the number meanwhile: the next one.
    if (errno != EEXIST) stop_pass("cannot link " + in_area(area, name), errno);
  }
}

std::string why_unmarkable(const netmail_area& area, const std::string& name) {
  if (::faccessat(area.directory.fd, name.c_str(), W_OK, 0) == 0)
    return {};
  const int error = errno;
  if (error == ENOENT) return {};
  if (error == EACCES || error == EPERM || error == EROFS)
    return std::string("cannot be marked Received: ") + std::strerror(error);
  stop_pass("cannot examine " + in_area(area, name), error);
}

void mark_received(const netmail_area& area, message_file& message, const std::string& name) {
  const uint16_t attribute = message.header.attribute | message_attribute::received;
  // The low byte goes first whatever the machine's order: 0x0105 is written as 05 01. Only these
  // two bytes of the file change, and the message must have been opened with for_update.
  const unsigned char word[2] = {static_cast<unsigned char>(attribute & 0xff),
                                 static_cast<unsigned char>(attribute >> 8)};
  for (;;) {
    ssize_t wrote = ::pwrite(message.fd.fd, word, 2, attribute_offset);
    if (wrote == 2) break;
    if (wrote < 0 && errno == EINTR) continue;
    // A short write sets no errno, so EIO stands in for it.
    stop_pass("cannot mark " + in_area(area, name) + " received", wrote < 0 ? errno : EIO);
  }
  message.header.attribute = attribute;
}

void sync_area(const netmail_area& area) {
  // One call covers the whole file system, so it can follow a batch of new messages and marks.
  if (::syncfs(area.directory.fd) != 0)
    stop_pass("cannot sync the netmail directory " + area.path, errno);
}

void remove_stale_temporaries(const netmail_area& area) {
  read_entries(area, [&](const dirent& entry) {
    pid_t owner = temporary_owner(entry.d_name);
    // Zero and negative values must not reach kill, where they mean process groups. This process's
    // own files may still be waiting for their link.
    if (owner <= 0 || owner == area.pid) return;
    // Signal 0 only asks whether the process exists. EPERM means it does, under another user, so
    // only ESRCH lets the file be removed.
    if (::kill(owner, 0) == 0 || errno != ESRCH) return;
    // ENOENT means that the file went away meanwhile, which is the result wanted.
    if (::unlinkat(area.directory.fd, entry.d_name, 0) != 0 && errno != ENOENT)
      stop_pass("cannot remove " + in_area(area, entry.d_name), errno);
  });
}

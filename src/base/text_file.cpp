// DOS text files: buffered reading and writing over file descriptors, with the
// byte translation done on the buffer so that no call is made per character.
#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "line_text.h"
#include "run_failure.h"
#include "special_bytes.h"

namespace {

constexpr unsigned char line_feed = 10;
constexpr unsigned char carriage_return = 13;
constexpr unsigned char control_z = 26;

// Refills an empty buffer; false at the end of the file. A read error marks the
// reader failed and also ends what it delivers.
bool fill(text_reader& reader) {
  if (reader.at_end) return false;
  for (;;) {
    ssize_t got = reader.read(reader.fd, reader.buffer.get(), read_buffer_size);
    if (got > 0) {
      reader.pos = 0;
      reader.end = static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reader.failed = true;
      reader.error = errno;
    }
    reader.at_end = true;
    return false;
  }
}

void write_all(text_writer& writer, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = writer.write(writer.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      writer.no_more_writes = true;
      writer.error = put < 0 ? errno : ENOSPC;
      stop_run(failure_cause::write_failed, writer.name, writer.error);
    }
    data += put;
    size -= static_cast<size_t>(put);
    writer.flushed += static_cast<uint64_t>(put);
  }
}

// The file offset where the writer's first byte went; false (and range syncs off)
// for anything but a regular file whose offset can be known.
bool find_file_start(text_writer& writer) {
  struct stat st;
  off_t at = ::lseek(writer.fd, 0, SEEK_CUR);
  if (::fstat(writer.fd, &st) != 0 || !S_ISREG(st.st_mode) || at < 0) {
    writer.range_sync = nullptr;
    return false;
  }
  writer.file_start = static_cast<int64_t>(at) - static_cast<int64_t>(writer.flushed);
  return true;
}

// Starts the kernel writing each completed step of the file without waiting for
// it, so that the final fsync finds most of the replies on their way to the disk.
void start_writeback(text_writer& writer) {
  if (!writer.range_sync || writer.flushed - writer.handed_on < writer.writeback_step) return;
  if (writer.file_start < 0 && !find_file_start(writer)) return;
  off_t offset = static_cast<off_t>(writer.file_start + static_cast<int64_t>(writer.handed_on));
  off_t size = static_cast<off_t>(writer.flushed - writer.handed_on);
  if (writer.range_sync(writer.fd, offset, size, SYNC_FILE_RANGE_WRITE) == 0) {
    writer.handed_on = writer.flushed;
    return;
  }
  // Where the file cannot take it, or a system call filter refuses it (EPERM, which
  // the call itself never gives), the final fsync does all; EINTR and ENOMEM only
  // postpone the range to the next step.
  if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE || errno == EPERM)
    writer.range_sync = nullptr;
  if (!writer.range_sync || errno == EINTR || errno == ENOMEM) return;
  // Anything else (EIO, ENOSPC) says these bytes may never reach the disk: the run
  // stops now, as for a refused write, before more replies go where they cannot stay.
  writer.no_more_writes = true;
  writer.error = errno;
  stop_run(failure_cause::sync_failed, writer.name, writer.error);
}

inline void put_byte(text_writer& writer, char c) {
  if (writer.used == write_buffer_size) flush_text(writer);
  writer.buffer[writer.used++] = c;
}

void put_bytes(text_writer& writer, const char* data, size_t size) {
  if (size <= write_buffer_size - writer.used) {
    std::memcpy(writer.buffer.get() + writer.used, data, size);
    writer.used += size;
    return;
  }
  while (size > 0) {
    if (writer.used == write_buffer_size) flush_text(writer);
    size_t room = write_buffer_size - writer.used;
    size_t n = size < room ? size : room;
    std::memcpy(writer.buffer.get() + writer.used, data, n);
    writer.used += n;
    data += n;
    size -= n;
  }
}

}  // namespace

text_reader::~text_reader() {
  if (fd >= 0) ::close(fd);
}

text_writer::~text_writer() {
  if (fd < 0) return;
  if (!no_more_writes && used > 0) {
    try {
      flush_text(*this);
    } catch (const run_failure&) {
      // The run is already stopping; what could not be written is gone either way.
    }
  }
  ::close(fd);
}

void attach_text_read(int fd, text_reader& reader, read_call read) {
  reader.fd = fd;
  reader.read = read ? read : ::read;
  reader.buffer = std::make_unique_for_overwrite<char[]>(read_buffer_size);
  reader.pos = reader.end = 0;
  reader.at_end = reader.failed = false;
  reader.error = 0;
}

bool open_text_read(const std::string& name, text_reader& reader) {
  // Without O_NONBLOCK a FIFO with no writer would block the open for good.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  attach_text_read(fd, reader);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // A device such as /dev/zero never ends, a FIFO may never be written to.
  if (!S_ISREG(st.st_mode)) stop_run(failure_cause::not_regular_file, reader.name, 0);
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void attach_text_write(int fd, text_writer& writer, write_call write,
                       range_sync_call range_sync) {
  writer.fd = fd;
  writer.write = write ? write : ::write;
  writer.range_sync = range_sync ? range_sync : ::sync_file_range;
  writer.writeback_step = default_writeback_step;
  writer.handed_on = 0;
  writer.file_start = -1;
  writer.buffer = std::make_unique_for_overwrite<char[]>(write_buffer_size);
  writer.used = 0;
  writer.flushed = 0;
  writer.no_more_writes = false;
  writer.error = 0;
}

namespace {

/// A line found whole in the read buffer, with nothing to translate but its line end.
struct buffered_line {
  std::string_view text;  // the characters before the line end
  size_t line_end = 0;    // bytes of its line end: 0 (a piece cut at the limit), 1 (LF)
                          // or 2 (CR LF)
};

// The next line when it lies in the buffer as it reads, its bytes its characters;
// false when the byte-by-byte path must take it (special bytes, or the buffer ends
// first). The one place that judges a line whole in the buffer, for reading and
// skipping alike.
[[gnu::always_inline]] inline bool next_buffered_line(const text_reader& reader, size_t limit,
                                                  buffered_line& found) {
  const char* data = reader.buffer.get() + reader.pos;
  size_t avail = reader.end - reader.pos;
  const size_t most = limit - 1;
  if (most == 0) return false;
  size_t scan = avail < most ? avail : most;
  size_t plain = find_special(reinterpret_cast<const unsigned char*>(data), scan);
  found.text = std::string_view(data, plain);
  if (plain == most) {
    found.line_end = 0;
    return true;
  }
  if (plain == scan) return false;
  if (data[plain] == '\n') {
    found.line_end = 1;
    return true;
  }
  found.line_end = 2;
  return data[plain] == '\r' && plain + 1 < avail && data[plain + 1] == '\n';
}

// Takes the buffered line into `line` as read_line delivers it.
void take_buffered_line(text_reader& reader, const buffered_line& found, std::string& line) {
  // Room for the line feed first: a line kept (a record's field) then takes no more
  // memory than its characters.
  line.clear();
  line.reserve(found.text.size() + 1);
  line.append(found.text);
  if (found.line_end > 0) line.push_back('\n');
  reader.pos += found.text.size() + found.line_end;
  reader.as_read.clear();  // the line is its bytes as read
}

// The buffered line where it lies, as read_line delivers it: the characters and, when
// the line has a line end, one line feed. A CR LF's CR becomes that line feed in the
// buffer itself, whose bytes are never looked at again once the line is taken.
std::string_view view_buffered_line(text_reader& reader, const buffered_line& found) {
  char* start = reader.buffer.get() + reader.pos;
  size_t size = found.text.size();
  if (found.line_end > 0) start[size++] = '\n';
  reader.pos += found.text.size() + found.line_end;
  reader.as_read.clear();  // the line is its bytes as read
  return std::string_view(start, size);
}

}  // namespace

bool read_line(text_reader& reader, size_t limit, std::string& line) {
  const size_t most = limit - 1;
  buffered_line found;
  if (next_buffered_line(reader, limit, found)) {
    take_buffered_line(reader, found, line);
    return true;
  }
  line.clear();
  reader.as_read.clear();
  bool holds_nul = false;
  bool top_bits = false;  // whether as_read is kept beside the line
  while (line.size() < most) {
    if (reader.pos == reader.end && !fill(reader)) break;
    const unsigned char* data =
        reinterpret_cast<const unsigned char*>(reader.buffer.get()) + reader.pos;
    size_t avail = reader.end - reader.pos;
    size_t want = most - line.size();
    if (avail > want) avail = want;
    size_t plain = find_special(data, avail);
    line.append(reinterpret_cast<const char*>(data), plain);
    if (top_bits) reader.as_read.append(reinterpret_cast<const char*>(data), plain);
    reader.pos += plain;
    if (plain == avail) continue;

    unsigned char raw = data[plain];
    ++reader.pos;
    if (raw == control_z) {
      reader.at_end = true;
      reader.pos = reader.end;
      break;
    }
    char delivered = static_cast<char>(raw & 127);
    if (raw == carriage_return) {
      if (reader.pos == reader.end) fill(reader);
      if (reader.pos < reader.end &&
          static_cast<unsigned char>(reader.buffer[reader.pos]) == line_feed) {
        ++reader.pos;
        delivered = '\n';
      }
    }
    holds_nul = holds_nul || delivered == '\0';
    // A line end and the 0 that cuts a line keep their meaning in the bytes as read.
    bool keeps_top_bit = raw >= 128 && delivered != '\n' && delivered != '\0';
    if (keeps_top_bit && !top_bits) {
      top_bits = true;
      reader.as_read = line;
    }
    if (top_bits) reader.as_read.push_back(keeps_top_bit ? static_cast<char>(raw) : delivered);
    line.push_back(delivered);
    if (delivered == '\n') break;
  }
  if (reader.failed) stop_run(failure_cause::read_failed, reader.name, reader.error);
  if (line.empty()) return false;
  if (holds_nul) {
    line.resize(line.find('\0'));
    if (top_bits) reader.as_read.resize(line.size());
  }
  return true;
}

bool read_line(text_reader& reader, size_t limit, text_line& line) {
  buffered_line found;
  if (next_buffered_line(reader, limit, found)) {
    line.text = view_buffered_line(reader, found);
    return true;
  }
  bool more = read_line(reader, limit, line.spill);
  line.text = line.spill;
  return more;
}

bool skip_lines_until(text_reader& reader, size_t limit, text_line& line, line_test stop) {
  buffered_line found;
  for (;;) {
    if (next_buffered_line(reader, limit, found)) {
      if (!stop(found.text)) {
        reader.pos += found.text.size() + found.line_end;
        continue;
      }
      line.text = view_buffered_line(reader, found);
      return true;
    }
    if (!read_line(reader, limit, line.spill)) return false;
    line.text = line.spill;
    if (stop(without_line_end(line.text))) return true;
  }
}

namespace {

// Translates a text that fits the buffer however many line feeds it holds
// straight into it.
void translate_into_buffer(text_writer& writer, std::string_view text) {
  char* out = writer.buffer.get() + writer.used;
  const char* data = text.data();
  const char* end = data + text.size();
  while (const void* found = std::memchr(data, '\n', static_cast<size_t>(end - data))) {
    const char* lf = static_cast<const char*>(found);
    std::memcpy(out, data, static_cast<size_t>(lf - data));
    out += lf - data;
    *out++ = '\r';
    *out++ = '\n';
    data = lf + 1;
  }
  std::memcpy(out, data, static_cast<size_t>(end - data));
  out += end - data;
  writer.used = static_cast<size_t>(out - writer.buffer.get());
}

}  // namespace

void write_text(text_writer& writer, std::string_view text) {
  if (2 * text.size() <= write_buffer_size - writer.used) {
    translate_into_buffer(writer, text);
    return;
  }
  const char* data = text.data();
  size_t size = text.size();
  while (size > 0) {
    const void* lf = std::memchr(data, '\n', size);
    size_t run = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : size;
    put_bytes(writer, data, run);
    if (!lf) return;
    put_byte(writer, '\r');
    put_byte(writer, '\n');
    data += run + 1;
    size -= run + 1;
  }
}

void write_char(text_writer& writer, char c) {
  if (c == '\n') put_byte(writer, '\r');
  put_byte(writer, c);
}

void write_raw_through(text_writer& writer, std::string_view bytes) {
  put_bytes(writer, bytes.data(), bytes.size());
}

void flush_text(text_writer& writer) {
  if (writer.no_more_writes) stop_run(failure_cause::write_failed, writer.name, writer.error);
  size_t size = writer.used;
  writer.used = 0;
  write_all(writer, writer.buffer.get(), size);
  start_writeback(writer);
}

void finish_text_write(text_writer& writer) {
  flush_text(writer);
  // A device or pipe that cannot be synced has nothing on disk to lose.
  int sync_error = 0;
  if (::fsync(writer.fd) != 0 && errno != EINVAL && errno != EROFS) sync_error = errno;
  int fd = writer.fd;
  writer.fd = -1;
  writer.no_more_writes = true;  // closed, whatever happens below
  if (::close(fd) != 0 && sync_error == 0)
    stop_run(failure_cause::write_failed, writer.name);
  if (sync_error != 0) stop_run(failure_cause::sync_failed, writer.name, sync_error);
}

uint64_t written_size(const text_writer& writer) {
  return writer.flushed + writer.used;
}

std::string_view unflushed_bytes(const text_writer& writer) {
  return std::string_view(writer.buffer.get(), writer.used);
}

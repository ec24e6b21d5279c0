// DOS text files: the one reader and the one writer of every file the service reads or
// writes, turning CR LF, control-Z and top-bit bytes into lines, line ends into CR LF.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

/// The read call a reader uses; a seam so that tests can make reads fail.
using read_call = ssize_t (*)(int fd, void* data, size_t size);
/// The write call a writer uses; a seam so that tests can make writes fail.
using write_call = ssize_t (*)(int fd, const void* data, size_t size);
/// The call that starts the kernel writing a range of a file (sync_file_range);
/// a seam so that tests can see the ranges and make the call fail.
using range_sync_call = int (*)(int fd, off_t offset, off_t size, unsigned flags);

/// How many written bytes a writer lets gather before it starts their writeback.
constexpr size_t default_writeback_step = 4 * 1024 * 1024;

/// The size of a reader's buffer: the most one read call asks for.
constexpr size_t read_buffer_size = 64 * 1024;
/// The size of a writer's buffer: what it gathers before one write call (the figures
/// behind the choice are in the performance notes in docs/).
constexpr size_t write_buffer_size = 256 * 1024;

/// The limit of every general line read. A line limit counts the way the line buffers
/// always have, with room for a terminator: a limit of n reads at most n - 1 characters,
/// here 511. Every other limit is given the same way.
constexpr size_t general_line_limit = 512;

/// A buffered reader of one text file.
struct text_reader {
  int fd = -1;
  read_call read = nullptr;
  std::unique_ptr<char[]> buffer;
  size_t pos = 0;
  size_t end = 0;
  bool at_end = false;   // end of file or control-Z: nothing more is delivered
  bool failed = false;   // a read error other than the end of the file
  int error = 0;         // the errno of that read error
  const char* name = "";  // names the file in a run_failure; must outlive the reader
  // The last line that read_line delivered, as its bytes were read: top bits kept, the
  // line end and the cut at a character 0 as in the line. Empty when that is the line
  // itself, as it is for every line without a top-bit byte.
  std::string as_read;

  text_reader() = default;
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;
  ~text_reader();
};

/// A buffered writer of one text file.
struct text_writer {
  int fd = -1;
  write_call write = nullptr;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
  uint64_t flushed = 0;   // bytes handed to the file so far
  bool no_more_writes = false;  // a write or sync failed, or the file is being closed
  int error = 0;          // the errno of the write that failed
  const char* name = "";  // names the file in a run_failure; must outlive the writer
  range_sync_call range_sync = nullptr;  // null once the file cannot take it
  size_t writeback_step = default_writeback_step;
  uint64_t handed_on = 0;    // of the flushed bytes, those whose writeback has started
  int64_t file_start = -1;   // the file offset of its first byte, once looked up

  text_writer() = default;
  text_writer(const text_writer&) = delete;
  text_writer& operator=(const text_writer&) = delete;
  /// Flushes what is buffered (errors ignored) and closes the file if still open.
  ~text_writer();
};

/// Opens a regular file for reading without ever blocking on it; false, with errno set,
/// when the platform refuses. Throws run_failure not_regular_file, naming the file by
/// `reader.name`, for a FIFO, device, directory or socket.
bool open_text_read(const std::string& name, text_reader& reader);
/// Reads from an open descriptor, which the reader then owns.
void attach_text_read(int fd, text_reader& reader, read_call read = nullptr);

/// Writes to an open descriptor, which the writer then owns. Each completed writeback
/// step of a regular file is handed to the kernel's writeback at once.
void attach_text_write(int fd, text_writer& writer, write_call write = nullptr,
                       range_sync_call range_sync = nullptr);

/// Reads the next line into `line` (as many characters as `limit` allows, line feed kept),
/// cut at its first character 0, each character with its top bit cleared; the bytes as
/// read are left in `reader.as_read`. False at the end of the file.
/// Throws run_failure on a read error.
bool read_line(text_reader& reader, size_t limit, std::string& line);

/// A line read where it lies: `text` is the line as read_line delivers it, viewing the
/// reader's buffer when the line needed no translation, else `spill`. It is valid
/// until the reader reads again.
struct text_line {
  std::string_view text;
  std::string spill;
};

/// Reads the next line as read_line does, copying it only when it must be translated.
bool read_line(text_reader& reader, size_t limit, text_line& line);

/// A test on the characters of a line before its line end.
using line_test = bool (*)(std::string_view line);

/// Reads lines as read_line does until one passes `stop`, which is left in `line`
/// just as read_line delivers it; false when the file ends first. The lines that need
/// no translation are tested where they lie in the read buffer, never copied out.
/// Throws run_failure on a read error.
bool skip_lines_until(text_reader& reader, size_t limit, text_line& line, line_test stop);

/// The line that read_line last delivered into `line`, as its bytes were read: what
/// goes back into a reply where the line's text does, so that the BBS gets its own
/// characters back. The same length as `line`, character for character.
inline std::string_view line_as_read(const text_reader& reader, std::string_view line) {
  // A line that read_line did not just deliver is taken as it stands.
  bool kept = !reader.as_read.empty() && reader.as_read.size() == line.size();
  return kept ? std::string_view(reader.as_read) : line;
}

/// Writes text, each line feed as CR LF. Throws run_failure if the file refuses bytes.
void write_text(text_writer& writer, std::string_view text);
/// Writes one character, a line feed as CR LF.
void write_char(text_writer& writer, char c);
/// write_raw where the bytes do not fit what is left of the buffer.
void write_raw_through(text_writer& writer, std::string_view bytes);

/// Writes bytes already in their on-disk form (as read back from a reply file), unchanged.
inline void write_raw(text_writer& writer, std::string_view bytes) {
  // Inline, so that the fixed texts of every reply are copied without a call.
  if (bytes.size() > write_buffer_size - writer.used) return write_raw_through(writer, bytes);
  std::memcpy(writer.buffer.get() + writer.used, bytes.data(), bytes.size());
  writer.used += bytes.size();
}

/// Writes a line as read_line delivers it (a line feed only as its last character,
/// if at all) with that line feed as CR LF; nothing is searched.
inline void write_line(text_writer& writer, std::string_view line) {
  if (line.empty() || line.back() != '\n') return write_raw(writer, line);
  line.remove_suffix(1);
  if (line.size() + 2 > write_buffer_size - writer.used) {
    write_raw_through(writer, line);
    return write_raw_through(writer, "\r\n");
  }
  char* out = writer.buffer.get() + writer.used;
  std::memcpy(out, line.data(), line.size());
  std::memcpy(out + line.size(), "\r\n", 2);
  writer.used += line.size() + 2;
}
/// Writes the buffer out. Throws run_failure on failure.
void flush_text(text_writer& writer);
/// Flushes, syncs to disk and closes. Throws run_failure on any failure.
void finish_text_write(text_writer& writer);

/// How many bytes the writer has written, buffered ones included: where the next
/// byte will stand in a file that was empty when the writer began.
uint64_t written_size(const text_writer& writer);
/// The bytes written but not yet handed to the file: those from `flushed` on.
std::string_view unflushed_bytes(const text_writer& writer);

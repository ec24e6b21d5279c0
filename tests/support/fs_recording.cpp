// The recording of a run's file-system calls: descriptors followed from their opening
// to their closing, file positions kept, and each state-changing call turned into an op.
#include "support/fs_recording.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace {

// An open file description: descriptors made by dup share its position.
struct description {
  int file = -1;          // the recording's file, or -1 when not tracked
  bool directory = false; // the working directory itself
  bool append = false;
  // Advanced by plain reads and writes and set by lseek; a write at an explicit offset leaves it
  // alone.
  uint64_t position = 0;
  std::string name{};     // the top-level name it was opened by, for reports
};

struct parsed_call {
  std::vector<std::string> arguments{};
  // Stays -1, the same as a failed call, when the line does not have the expected shape.
  long long result = -1;
};

// Splits "name(a, b, c) = r" into its arguments at the commas outside strings,
// brackets and braces, and its result.
parsed_call parse_call(const std::string& line) {
  // Returned as it is, with no arguments and result -1, when the line lacks an opening
  // parenthesis, a " = " or a closing parenthesis before it.
  parsed_call parsed;
  // strace pads the result to a column: "write(4, ""..., 367)        = 367".
  size_t open = line.find('(');
  // The search runs from the right because a quoted argument may itself contain " = ".
  size_t equals = line.rfind(" = ");
  size_t close = equals == std::string::npos ? equals : line.find_last_not_of(' ', equals);
  if (open == std::string::npos || close == std::string::npos || close <= open ||
      line[close] != ')')
    return parsed;
  // Base 0 reads both decimal results and 0x ones, and the conversion stops at the first character
  // that is no digit, so "-1 ENOENT (...)" gives -1.
  parsed.result = std::strtoll(line.c_str() + equals + 3, nullptr, 0);
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < close; ++i) {
    char c = line[i];
    if (quoted) {
      current += c;
      // The character after a backslash is copied together with it, so an escaped quote does not
      // end the string. The escapes stay in the argument until unquote undoes them.
      if (c == '\\' && i + 1 < close) current += line[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    // A comma inside brackets or braces belongs to one argument: "writev(3, [{iov_base="a",
    // iov_len=1}], 1)" splits into three arguments, not four.
    if (c == ',' && depth == 0) {
      parsed.arguments.push_back(current);
      current.clear();
      if (i + 1 < close && line[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // The last argument has no comma after it, so it is stored here. "sync()" leaves both the text
  // and the list empty and so gets no arguments.
  if (!current.empty() || !parsed.arguments.empty()) parsed.arguments.push_back(current);
  return parsed;
}

// The text of a quoted strace string, its escapes undone.
std::string unquote(const std::string& argument) {
  size_t begin = argument.find('"');
  // The last quote ends the string, so the "..." that strace puts after a shortened one is left
  // out.
  size_t end = argument.rfind('"');
  if (begin == std::string::npos || end <= begin) return {};
  std::string text;
  for (size_t i = begin + 1; i < end; ++i) {
    if (argument[i] != '\\' || i + 1 >= end) {
      text += argument[i];
      continue;
    }
    char c = argument[++i];
    if (c == 'n') text += '\n';
    else if (c == 't') text += '\t';
    else if (c == 'x' && i + 2 < end) {
      // Two hex digits follow the x: for "\x41" the substring is "41", which gives 'A', and i then
      // moves past both digits.
      text += static_cast<char>(std::strtol(argument.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else if (c >= '0' && c <= '7') {
      // An octal escape has one to three digits and ends early at a character that is not octal.
      // In "\12x" digits becomes 2, "12" read in base 8 gives 10, a newline, and the x is handled
      // on the next turn.
      size_t digits = 1;
      while (digits < 3 && i + digits < end && argument[i + digits] >= '0' &&
             argument[i + digits] <= '7')
        ++digits;
      text += static_cast<char>(std::strtol(argument.substr(i, digits).c_str(), nullptr, 8));
      i += digits - 1;
    } else {
      text += c;
    }
  }
  return text;
}

// Reads the leading number and ignores what follows it; text that starts with no number gives 0.
long long number(const std::string& argument) { return std::strtoll(argument.c_str(), nullptr, 0); }

// Calls that would change the top level in ways the ops cannot say.
const std::set<std::string>& unmodelled_changes() {
  static const std::set<std::string> calls = {
      "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
      "mkdir", "mkdirat", "rmdir", "mknod", "mknodat", "fallocate", "copy_file_range",
      "sendfile", "sendfile64", "splice", "msync", "open_by_handle_at", "chmod", "fchmod",
      "fchmodat", "utimensat", "setxattr", "fsetxattr", "removexattr", "fremovexattr",
  };
  return calls;
}

// Replays the trace one call at a time. A file is known by its number, not its name: entries maps
// the present names to numbers, while descriptors lead to descriptions that carry the number, so a
// file stays reachable through an open descriptor after its unlink.
struct recorder {
  fs_recording recording;
  std::map<std::string, int> entries;  // the top level as the run sees it
  std::map<int, uint64_t> sizes;       // each file's size as the run sees it
  // Descriptors made by dup hold the same pointer, so moving the position through one moves it for
  // the others. Closing one drops its reference and leaves the rest working.
  std::map<int, std::shared_ptr<description>> descriptors;
  // Pairs of offset and length per file. They are kept to detect writes whose bytes cannot be
  // recovered from the file's final contents.
  std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> written;  // since the last cut
  int next_file = 1;
  // The trace line being replayed. take must set it before anything else, since problem and add
  // both copy it into what they store.
  std::string line;

  void problem(const std::string& what) { recording.problems.push_back(what + ": " + line); }

  void add(fs_op op) {
    op.call = line;
    recording.ops.push_back(std::move(op));
  }

  // The top-level name a path stands for, "." for the directory, or empty when the
  // path reaches elsewhere.
  static std::string top_level(std::string path) {
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    // "./" has become empty by now and means the directory too. "./a" gives "a", while "a/b" and
    // "/tmp/a" still contain a slash and give an empty string.
    if (path.empty() || path == ".") return ".";
    return path.find('/') == std::string::npos ? path : std::string();
  }

  // Whether `dirfd` (as strace writes it) is the working directory.
  bool at_working_directory(const std::string& dirfd) {
    if (dirfd.find("AT_FDCWD") != std::string::npos) return true;
    auto it = descriptors.find(static_cast<int>(number(dirfd)));
    return it != descriptors.end() && it->second->directory;
  }

  // Null for a descriptor whose opening was not seen, such as an inherited standard output; the
  // callers then ignore the call.
  std::shared_ptr<description> described(const std::string& fd) {
    auto it = descriptors.find(static_cast<int>(number(fd)));
    return it == descriptors.end() ? nullptr : it->second;
  }

  // Every successful open gets a description, even for a path elsewhere, so that a reused
  // descriptor number never leads to the file it stood for before. An empty name marks such a
  // path, and later writes to it are ignored without a report.
  void opened(const std::string& path, const std::string& flags, long long fd) {
    if (fd < 0) return;
    auto opened = std::make_shared<description>();
    descriptors[static_cast<int>(fd)] = opened;
    std::string name = top_level(path);
    if (name.empty()) return;
    opened->name = name;
    if (name == ".") {
      opened->directory = true;
      return;
    }
    opened->append = flags.find("O_APPEND") != std::string::npos;
    auto entry = entries.find(name);
    if (entry == entries.end()) {
      // The description keeps its name but has no file number, which is how wrote and ftruncate
      // recognise an untracked file and report it.
      if (flags.find("O_CREAT") == std::string::npos) return;  // not a file the run writes
      // A number is never reused: a name that is unlinked and created again gets a new one, so ops
      // on the old and the new file stay apart.
      int file = next_file++;
      entries[name] = file;
      sizes[file] = 0;
      add({.kind = fs_op_kind::create, .file = file, .name = name});
      opened->file = file;
      return;
    }
    opened->file = entry->second;
    // O_TRUNC matters just for a file that already existed; a newly created one is empty and gets
    // its create op alone.
    if (flags.find("O_TRUNC") != std::string::npos) cut(opened->file, 0);
  }

  // Final contents stand in for the bytes of each write, so a cut that removes written bytes makes
  // them unrecoverable. After a write of 100 bytes at 0, a cut to 40 is a problem because 0 + 100
  // > 40, but a cut to 100 is not.
  void cut(int file, uint64_t length) {
    for (const auto& [offset, size] : written[file])
      if (offset + size > length)
        problem("a write cut again later: its bytes are not in the final file");
    written[file].clear();
    sizes[file] = length;
    add({.kind = fs_op_kind::truncate, .file = file, .length = length});
  }

  // count is the call's result, so a short write is recorded with the bytes it really wrote. A
  // negative at means the description's own position, or the end of the file in append mode.
  // Appending 20 bytes to a file of 100 gives offset 100 and length 20, and leaves both position
  // and size at 120.
  void wrote(const std::shared_ptr<description>& to, long long count, long long at) {
    if (!to || count <= 0) return;
    if (to->file < 0) {
      if (!to->name.empty() && !to->directory) problem("a write to a file not tracked");
      return;
    }
    uint64_t offset = at >= 0 ? static_cast<uint64_t>(at)
                              : to->append ? sizes[to->file] : to->position;
    uint64_t length = static_cast<uint64_t>(count);
    // Ranges are half open, so adjacent writes do not clash: after 10 bytes at 0, a write at 10
    // passes because 10 < 10 is false, while one at 9 is an overwrite.
    for (const auto& [o, n] : written[to->file])
      if (offset < o + n && o < offset + length)
        problem("an overwrite: the final bytes cannot stand for each write");
    written[to->file].push_back({offset, length});
    if (at < 0) to->position = offset + length;
    // A write inside the file leaves its size unchanged, hence the maximum.
    sizes[to->file] = std::max(sizes[to->file], offset + length);
    add({.kind = fs_op_kind::write, .file = to->file, .offset = offset, .length = length});
  }

  // Syncs of files elsewhere or of untracked ones add no op, as no recorded change depends on
  // them.
  void synced(const std::shared_ptr<description>& what) {
    if (!what) return;
    if (what->directory) add({.kind = fs_op_kind::directory_sync});
    else if (what->file >= 0) add({.kind = fs_op_kind::file_sync, .file = what->file});
  }

  void removed(const std::string& path) {
    std::string name = top_level(path);
    if (name.empty() || name == ".") return;
    auto entry = entries.find(name);
    if (entry == entries.end()) {
      problem("an unlink of a file not tracked");
      return;
    }
    // The op is built before the erase, which would invalidate the iterator that supplies its file
    // number.
    add({.kind = fs_op_kind::remove, .file = entry->second, .name = name});
    entries.erase(entry);
  }

  void take(const traced_call& call) {
    line = call.line;
    const std::string& name = call.name;
    parsed_call c = parse_call(call.line);
    const std::vector<std::string>& a = c.arguments;
    if (unmodelled_changes().count(name)) {
      // A failed call of this kind changed nothing, so it is no problem.
      if (c.result >= 0) problem("a call the power-loss model does not know");
      return;
    }
    if (c.result < 0) return;  // a failed call changed nothing
    if (name == "openat" && a.size() >= 3) {
      // A path relative to another directory cannot be a top-level name by its text alone, so its
      // descriptor gets a blank description that later calls ignore.
      if (at_working_directory(a[0])) opened(unquote(a[1]), a[2], c.result);
      else descriptors[static_cast<int>(c.result)] = std::make_shared<description>();
    } else if (name == "open" && a.size() >= 2) {
      opened(unquote(a[0]), a[1], c.result);
    } else if (name == "creat" && !a.empty()) {
      // creat is open with these flags; the access mode is left out because opened does not look
      // at it.
      opened(unquote(a[0]), "O_CREAT|O_TRUNC", c.result);
    } else if (name == "close" && !a.empty()) {
      descriptors.erase(static_cast<int>(number(a[0])));
    } else if ((name == "dup" || name == "dup2" || name == "dup3") && !a.empty()) {
      // The assignment also replaces what dup2 or dup3 implicitly closed. If the source is unknown
      // it stores null, and the next line removes that entry so that described never meets a null
      // one.
      descriptors[static_cast<int>(c.result)] = described(a[0]);
      if (!descriptors[static_cast<int>(c.result)]) descriptors.erase(static_cast<int>(c.result));
    } else if (name == "fcntl" && a.size() >= 2 && a[1].find("F_DUPFD") != std::string::npos) {
      if (auto from = described(a[0])) descriptors[static_cast<int>(c.result)] = from;
    } else if ((name == "write" || name == "writev") && !a.empty()) {
      wrote(described(a[0]), c.result, -1);
    } else if ((name == "pwrite64" || name == "pwritev") && a.size() >= 4) {
      // The offset is the last argument in both calls.
      wrote(described(a[0]), c.result, number(a.back()));
    } else if (name == "pwritev2" && a.size() >= 5) {
      // Flags come last here, so the offset is the one before. An offset of -1 means the current
      // position to the kernel, and wrote treats it the same way.
      wrote(described(a[0]), c.result, number(a[a.size() - 2]));
    } else if ((name == "read" || name == "readv") && !a.empty()) {
      if (auto from = described(a[0])) from->position += static_cast<uint64_t>(c.result);
    } else if (name == "lseek" && !a.empty()) {
      // The result of lseek is the new absolute position, so the whence argument need not be read.
      if (auto at = described(a[0])) at->position = static_cast<uint64_t>(c.result);
    } else if (name == "ftruncate" && a.size() >= 2) {
      auto what = described(a[0]);
      if (what && what->file >= 0) cut(what->file, static_cast<uint64_t>(number(a[1])));
      else if (what && !what->name.empty()) problem("a truncate of a file not tracked");
    } else if (name == "truncate" && a.size() >= 2) {
      std::string entry = top_level(unquote(a[0]));
      if (entries.count(entry)) cut(entries[entry], static_cast<uint64_t>(number(a[1])));
      else if (!entry.empty()) problem("a truncate of a file not tracked");
    } else if (name == "fsync" || name == "fdatasync") {
      if (!a.empty()) synced(described(a[0]));
    } else if (name == "sync" || name == "syncfs") {
      add({.kind = fs_op_kind::full_sync});
    } else if (name == "sync_file_range" && !a.empty()) {
      auto what = described(a[0]);
      if (what && what->file >= 0) add({.kind = fs_op_kind::writeback_hint, .file = what->file});
    } else if (name == "unlink" && !a.empty()) {
      removed(unquote(a[0]));
    } else if (name == "unlinkat" && a.size() >= 2 && at_working_directory(a[0])) {
      if (a.size() >= 3 && a[2].find("AT_REMOVEDIR") != std::string::npos)
        problem("a directory removed");
      else
        removed(unquote(a[1]));
    }
  }
};

}  // namespace

fs_recording record_fs_calls(const std::string& trace_file, const std::string& dir,
                             const std::map<std::string, std::string>& initial) {
  recorder r;
  for (const auto& [name, bytes] : initial) {
    // Initial files take the first numbers, in name order, and created files continue from there.
    int file = r.next_file++;
    r.recording.initial_entries[name] = file;
    r.recording.initial_bytes[file] = bytes;
    r.entries[name] = file;
    r.sizes[file] = bytes.size();
  }
  for (const traced_call& call : read_trace(trace_file)) r.take(call);
  // Problems found from here on concern the finished run, so the last call's line must not be
  // attached to them.
  r.line.clear();
  for (const fs_op& op : r.recording.ops) {
    if (op.kind != fs_op_kind::write || r.recording.final_bytes.count(op.file)) continue;
    // Ops carry file numbers, so the name the file has at the end is looked up to find it on disk.
    auto entry = std::find_if(r.entries.begin(), r.entries.end(),
                              [&](const auto& e) { return e.second == op.file; });
    if (entry == r.entries.end()) {
      r.problem("a written file gone at the end: its bytes are unknown");
      continue;
    }
    r.recording.final_bytes[op.file] = read_file(dir + "/" + entry->first);
  }
  return r.recording;
}

std::string describe_op(const fs_recording& recording, const fs_op& op) {
  // Names come from the recording and not from the final directory, so a file unlinked later can
  // still be named.
  auto file_name = [&](int file) {
    for (const auto& [name, f] : recording.initial_entries)
      if (f == file) return name;
    for (const fs_op& o : recording.ops)
      if (o.kind == fs_op_kind::create && o.file == file) return o.name;
    return "file " + std::to_string(file);
  };
  switch (op.kind) {
    case fs_op_kind::create: return "create " + op.name;
    case fs_op_kind::remove: return "unlink " + op.name;
    case fs_op_kind::truncate:
      return "truncate " + file_name(op.file) + " to " + std::to_string(op.length);
    case fs_op_kind::write:
      return "write " + file_name(op.file) + " " + std::to_string(op.length) + " bytes at " +
             std::to_string(op.offset);
    case fs_op_kind::file_sync: return "fsync " + file_name(op.file);
    case fs_op_kind::directory_sync: return "fsync of the directory";
    case fs_op_kind::full_sync: return "sync of everything";
    case fs_op_kind::writeback_hint: return "early writeback of " + file_name(op.file);
  }
  // Reached just when kind holds a value outside the enumeration.
  return "?";
}

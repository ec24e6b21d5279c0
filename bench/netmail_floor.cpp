// The floor for a gateway pass: the least work any pass must do on a netmail area, so
// that molvek-netmail's pass can be set against what the kernel alone takes for it.
//
// "scan AREA": the first 4 KiB of every message of the area read (open, read, close).
// "pass AREA REPLIES": the scan; then one new message file per request (a message to
// MOLVEK not marked Received), numbered above the area's highest, holding the next
// reply of REPLIES (each an 8-byte length, then its bytes), read in turn as a pass reads
// molvek's reply file; syncfs; in each request the 2-byte attribute read and written
// again with Received set; syncfs. Exits 3 when the requests found are not as many as
// the replies.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t head_bytes = 4096;
constexpr size_t to_offset = 36;
constexpr off_t attribute_offset = 186;
constexpr unsigned received = 1u << 2;

// The number of "N.msg", or 0 for any other name.
unsigned long message_number(const char* name) {
  char* end = nullptr;
  unsigned long n = std::strtoul(name, &end, 10);
  return end != name && std::strcmp(end, ".msg") == 0 ? n : 0;
}

bool is_unanswered_request(const unsigned char* head, ssize_t size) {
  return size >= attribute_offset + 2 && std::memcmp(head + to_offset, "MOLVEK", 7) == 0 &&
         (head[attribute_offset] & received) == 0;
}

/// What the scan learnt: the requests' names and the highest number.
struct scan_result {
  std::vector<std::string> requests;
  unsigned long highest = 0;
  uint64_t sum = 0;  // of the bytes read, so that no read can be left out
};

bool scan(int area, scan_result& result) {
  int listing = ::dup(area);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) return false;
  unsigned char head[head_bytes];
  while (dirent* d = ::readdir(dir)) {
    unsigned long number = message_number(d->d_name);
    if (number == 0) continue;
    int fd = ::openat(area, d->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t size = ::read(fd, head, sizeof head);
    ::close(fd);
    if (size > 0) result.sum += head[size - 1];
    if (number > result.highest) result.highest = number;
    if (is_unanswered_request(head, size)) result.requests.emplace_back(d->d_name);
  }
  ::closedir(dir);
  return true;
}

// Each reply of `replies` (an 8-byte length, then its bytes) read in turn into one
// buffer and written to a new file, numbered from above `highest` on. Returns how many
// were written, or -1 when one could not be.
long write_replies(int area, std::FILE* replies, unsigned long highest) {
  std::vector<char> bytes;
  long written = 0;
  uint64_t size = 0;
  while (std::fread(&size, sizeof size, 1, replies) == 1) {
    bytes.resize(size);
    if (std::fread(bytes.data(), 1, size, replies) != size) return -1;
    std::string name = std::to_string(highest + 1 + static_cast<unsigned long>(written)) + ".msg";
    int fd = ::openat(area, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool ok = ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!ok) return -1;
    ++written;
  }
  return written;
}

bool mark(int area, const std::vector<std::string>& requests) {
  for (const std::string& name : requests) {
    int fd = ::openat(area, name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char attribute[2];
    bool ok = ::pread(fd, attribute, 2, attribute_offset) == 2;
    attribute[0] = static_cast<unsigned char>(attribute[0] | received);
    ok = ok && ::pwrite(fd, attribute, 2, attribute_offset) == 2;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool whole = argc == 4 && std::strcmp(argv[1], "pass") == 0;
  if (!whole && !(argc == 3 && std::strcmp(argv[1], "scan") == 0)) {
    std::fprintf(stderr, "usage: %s scan AREA | pass AREA REPLIES\n", argv[0]);
    return 2;
  }
  int area = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  scan_result found;
  if (area < 0 || !scan(area, found)) return 1;
  if (!whole) return found.sum == 1 ? 4 : 0;
  std::FILE* replies = std::fopen(argv[3], "rbe");
  if (!replies || std::setvbuf(replies, nullptr, _IOFBF, 1 << 16) != 0) return 1;
  long written = write_replies(area, replies, found.highest);
  std::fclose(replies);
  if (written < 0) return 1;
  if (static_cast<size_t>(written) != found.requests.size()) return 3;
  if (::syncfs(area) != 0) return 1;
  if (!mark(area, found.requests) || ::syncfs(area) != 0) return 1;
  return 0;
}

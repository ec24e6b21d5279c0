// Fuzz support: memfd files instead of disk files, so that each input costs no
// disk write, and one scratch tree made on first use.
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The scratch tree; its destructor runs when the fuzzing process exits.
struct scratch_tree {
  std::string path;

  scratch_tree() {
    std::string pattern = std::filesystem::temp_directory_path() / "molvek-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
    std::filesystem::create_directories(path + "/files/SUB");
    const char* names[] = {"README.DOC", "A.TXT", "b.txt", "_SKIP.ME", ".hidden"};
    size_t size = 0;
    for (const char* name : names) {
      std::ofstream(path + "/files/" + name) << std::string(size, 'x');
      size = size * 7 + 499;
    }
  }

  ~scratch_tree() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

int memory_file(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("molvek-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) std::abort();
    done += static_cast<size_t>(put);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

const std::string& scratch_dir() {
  static const scratch_tree tree;
  return tree.path;
}

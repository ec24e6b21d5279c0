// The floor for a listing: read one directory and stat each entry, nothing else,
// so that molvek's listing can be set against what the kernel alone takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  DIR* dir = ::opendir(argv[1]);
  if (!dir) return 1;
  int fd = ::dirfd(dir);
  uint64_t bytes = 0;  // used, so that no stat can be left out
  while (dirent* d = ::readdir(dir)) {
    struct stat st;
    if (::fstatat(fd, d->d_name, &st, 0) == 0) bytes += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(dir);
  return bytes == 1 ? 3 : 0;
}

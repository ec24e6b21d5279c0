// A fuzz target without libFuzzer: every file of the corpus directories it is given is
// fed to LLVMFuzzerTestOneInput once, so that the test suite replays the corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Defined by the targets that prepare the process first (directory_search enters its
// scratch tree), as libFuzzer calls it before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

/// The regular files of `dirs`, by absolute path (a target may change directory), sorted.
std::vector<std::filesystem::path> corpus_files(const std::vector<std::string>& dirs) {
  std::vector<std::filesystem::path> files;
  for (const std::string& dir : dirs)
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(std::filesystem::absolute(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytes_of(const std::filesystem::path& file) {
  std::string bytes(std::filesystem::file_size(file), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in || in.peek() != std::ifstream::traits_type::eof())
    throw std::filesystem::filesystem_error("cannot read whole", file, {});
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
    return 2;
  }
  try {
    std::vector<std::filesystem::path> files =
        corpus_files(std::vector<std::string>(argv + 1, argv + argc));
    // An empty corpus would replay nothing and pass.
    if (files.empty()) {
      std::fprintf(stderr, "%s: no inputs in the corpus\n", argv[0]);
      return 1;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (const std::filesystem::path& file : files) {
      // Named before it runs: a target that aborts has then said on which input.
      std::printf("%s\n", file.c_str());
      std::fflush(stdout);
      std::string bytes = bytes_of(file);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed, none failed\n", files.size());
  } catch (const std::filesystem::filesystem_error& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

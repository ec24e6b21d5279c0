// Workload generation: the request and configuration files are written in DOS
// form; listed files are empty sparse files with drawn sizes and dates.
#include "workload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view subjects[] = {
    "Hello", "What files do you have?", "Any new games", "Looking for utilities",
    "Greetings from the east node", "Question about the archive", "List please",
};

constexpr std::string_view bodies[] = {
    "Please send me what you have.", "Thanks in advance.", "Hi there",
    "I am new on this board and would like to see the files.", "Regards",
};

constexpr std::string_view extensions[] = {".ZIP", ".TXT", ".EXE", ".COM", ".DOC", ".ARJ", ""};

template <typename T, size_t n>
const T& pick(const T (&items)[n], workload_random& random) {
  return items[random() % n];
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + path);
}

// A configuration file whose directory section holds one record per id.
std::string config_text(const std::string& ids, const std::vector<std::string>& paths) {
  std::string text = "Benchmark BBS\r\nNode: HUB\r\n*** EOF\r\n; the directories on offer\r\n";
  for (size_t i = 0; i < ids.size(); ++i) {
    text += std::string(1, ids[i]) + "\r\n" + paths[i] + "\\\r\n";
    text += "Files of area " + std::string(1, ids[i]) + ", uploads and archives\r\n";
  }
  return text + "*** EOF\r\n";
}

std::string message_text(unsigned sender, std::string_view subject, std::string_view body) {
  char from[32];
  std::snprintf(from, sizeof from, "USER%05u", sender);
  std::string text = "To: MOLVEK @HUB\r\nFrom: ";
  text.append(from).append("\r\nSubject: ").append(subject).append("\r\n\r\n");
  return text.append(body).append("\r\n/EX\r\n");
}

// An 8.3 name that no other index gives: the index in base 36, then a drawn extension.
std::string file_name(unsigned index, workload_random& random) {
  constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string stem(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[random() % 26]);
  do {
    stem.push_back(digits[index % 36]);
    index /= 36;
  } while (index > 0);
  return stem + std::string(pick(extensions, random));
}

// A plain file of a drawn size (sparse, so nothing is written) and modification date.
void make_listed_file(const std::string& path, workload_random& random) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  off_t size = static_cast<off_t>(random() % 4'000'000);
  // Between 1985 and 2024, at noon so that no time zone moves the day.
  time_t when = 473'428'800 + static_cast<time_t>(random() % 14'600) * 86'400;
  timespec times[2] = {{when, 0}, {when, 0}};
  bool ok = ::ftruncate(fd, size) == 0 && ::futimens(fd, times) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot size " + path);
}

void make_listed_dir(const std::string& path, unsigned files, workload_random& random) {
  make_dir(path);
  for (unsigned i = 0; i < files; ++i) make_listed_file(path + "/" + file_name(i, random), random);
}

workload start_workload(const std::string& root, const std::string& name) {
  workload w;
  w.name = name;
  w.dir = root + "/" + name;
  w.request_copy = root + "/" + name + ".request";
  make_dir(w.dir);
  return w;
}

}  // namespace

workload make_stream_workload(const std::string& root, workload_random& random) {
  workload w = start_workload(root, "stream");
  std::vector<std::string> paths;
  for (char c = 'A'; c < 'K'; ++c) paths.push_back(std::string("FILES\\AREA") + c);
  write_bytes(w.dir + "/config.mb", config_text("ABCDEFGHIJ", paths));
  std::string requests;
  for (unsigned i = 0; i < 1'000'000; ++i)
    requests += message_text(random() % 100'000, pick(subjects, random), pick(bodies, random));
  write_bytes(w.request_copy, requests);
  return w;
}

workload make_listing_workload(const std::string& root, workload_random& random) {
  workload w = start_workload(root, "listing");
  w.listed = {"ALL"};
  make_listed_dir(w.dir + "/ALL", 200'000, random);
  write_bytes(w.dir + "/config.mb", config_text("A", w.listed));
  write_bytes(w.request_copy, message_text(1, "-a", "Everything, please."));
  return w;
}

workload make_repeated_workload(const std::string& root, workload_random& random) {
  workload w = start_workload(root, "repeated");
  w.listed = {"GAMES", "UTILS", "TEXTS", "MUSIC", "PICS"};
  for (const std::string& dir : w.listed) make_listed_dir(w.dir + "/" + dir, 500, random);
  write_bytes(w.dir + "/config.mb", config_text("ABCDE", w.listed));
  std::string requests;
  for (unsigned i = 0; i < 2'000; ++i)
    requests += message_text(random() % 100'000, "-abcde", pick(bodies, random));
  write_bytes(w.request_copy, requests);
  return w;
}

// Workload generation: the request and configuration files are written in DOS
// form; listed files are empty sparse files with drawn sizes and dates.
#include "workload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "crashmail_peer.h"
#include "ftn_packet.h"
#include "netmail/stored_message.h"

namespace {

// None of these begins with "-", which the listing requests built below do ("-a", "-abcde"). A
// message drawn from here therefore stays an ordinary one, and a subject added later must keep to
// that.
constexpr std::string_view subjects[] = {
    "Hello", "What files do you have?", "Any new games", "Looking for utilities",
    "Greetings from the east node", "Question about the archive", "List please",
};

constexpr std::string_view bodies[] = {
    "Please send me what you have.", "Thanks in advance.", "Hi there",
    "I am new on this board and would like to see the files.", "Regards",
};

// The empty entry gives a name with no dot at all, so listings hold such names too.
constexpr std::string_view extensions[] = {".ZIP", ".TXT", ".EXE", ".COM", ".DOC", ".ARJ", ""};

// The array's length is deduced from the argument, so a table can grow without a change here. A
// changed length moves the picks, and with them the generated bytes, though each call still takes
// exactly one draw.
template <typename T, size_t n>
const T& pick(const T (&items)[n], workload_random& random) {
  return items[random() % n];
}

// Binary mode keeps the "\r\n" and the control bytes as they are given, and an existing file is
// replaced.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A directory that already exists is an error too, and parents are not created. Callers therefore
// need a fresh root and must make each parent before its children.
void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + path);
}

// A configuration file whose directory section holds one record per id.
std::string config_text(const std::string& ids, const std::vector<std::string>& paths) {
  // The first "*** EOF" closes the preamble and the second the directory section. Each record is
  // three lines: identifier, path, description. `paths` must have at least as many entries as
  // `ids` has characters, since both are read at the same index.
  std::string text = "Benchmark BBS\r\nNode: HUB\r\n*** EOF\r\n; the directories on offer\r\n";
  for (size_t i = 0; i < ids.size(); ++i) {
    // The closing backslash is added here, so callers pass paths without one: identifier A with
    // FILES\AREAA becomes the lines "A" and "FILES\AREAA\".
    text += std::string(1, ids[i]) + "\r\n" + paths[i] + "\\\r\n";
    text += "Files of area " + std::string(1, ids[i]) + ", uploads and archives\r\n";
  }
  return text + "*** EOF\r\n";
}

// The empty line after the subject parts the header from the body, and "/EX" on a line of its own
// ends the message, so that messages can simply be strung together into one request file. Callers
// that draw a sender keep it below 100,000, which gives five digits: 42 becomes USER00042.
std::string message_text(unsigned sender, std::string_view subject, std::string_view body) {
  char from[32];
  std::snprintf(from, sizeof from, "USER%05u", sender);
  std::string text = "To: MOLVEK @HUB\r\nFrom: ";
  text.append(from).append("\r\nSubject: ").append(subject).append("\r\n\r\n");
  return text.append(body).append("\r\n/EX\r\n");
}

// An 8.3 name that no other index gives: the index in base 36, then a drawn extension.
std::string file_name(unsigned index, workload_random& random) {
  // The digits come out lowest first: index 1 gives "1", index 36 gives "01". No two indices share
  // a digit string, so the drawn first letter need not be unique. The loop runs once even for
  // index 0, and a 32-bit index needs at most 7 digits, which with the letter makes the 8
  // characters of the stem.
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
  // From 0 to 3,999,999 bytes, so an empty file is possible.
  off_t size = static_cast<off_t>(random() % 4'000'000);
  // Between 1985 and 2024, at noon so that no time zone moves the day.
  time_t when = 473'428'800 + static_cast<time_t>(random() % 14'600) * 86'400;
  // The two entries are the access and the modification time, in the order futimens takes them. A
  // draw of 0 gives 1 January 1985, the largest, 14,599 days, 21 December 2024, both at 12:00 UTC.
  timespec times[2] = {{when, 0}, {when, 0}};
  // The size has to be set before the times: ftruncate itself sets the modification time to now,
  // which would wipe out the drawn date.
  bool ok = ::ftruncate(fd, size) == 0 && ::futimens(fd, times) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot size " + path);
}

// The index starts from 0 in each directory, so names are unique within one directory but may
// recur in another.
void make_listed_dir(const std::string& path, unsigned files, workload_random& random) {
  make_dir(path);
  for (unsigned i = 0; i < files; ++i) make_listed_file(path + "/" + file_name(i, random), random);
}

// The request file's copy lies beside the working directory, not in it, so what a run does in its
// own directory leaves the copy alone. A name can be used once per root, as the second make_dir
// would throw.
workload start_workload(const std::string& root, const std::string& name) {
  workload w;
  w.name = name;
  w.dir = root + "/" + name;
  w.request_copy = root + "/" + name + ".request";
  make_dir(w.dir);
  return w;
}

void write_config(workload& w, const std::string& ids, const std::vector<std::string>& paths) {
  std::string text = config_text(ids, paths);
  write_bytes(w.dir + "/config.mb", text);
  w.config_bytes = text.size();
}

// `format` must hold exactly one conversion, for an unsigned value. A result longer than 31
// characters would be cut to fit.
std::string numbered(const char* format, unsigned n) {
  char name[32];
  std::snprintf(name, sizeof name, format, n);
  return name;
}

// Only a to z change; digits and the backslash stay, so areas\d00007 becomes AREAS\D00007.
std::string upper_case(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// All the messages share one subject and differ in the drawn sender and body, so each asks for the
// same listings.
std::string messages_asking(unsigned messages, std::string_view subject,
                            workload_random& random) {
  std::string requests;
  for (unsigned i = 0; i < messages; ++i)
    requests += message_text(random() % 100'000, subject, pick(bodies, random));
  return requests;
}

// Files whose names are `length` characters long, so that few files give long listings.
void make_long_named_dir(const std::string& path, unsigned files, size_t length,
                         workload_random& random) {
  make_dir(path);
  for (unsigned i = 0; i < files; ++i) {
    // The "_" keeps the padding apart from the index, because L is also a base 36 digit. Index 1
    // ends in "1" and index 757 in "1L" (757 = 21 * 36 + 1); with the same letter and no
    // extension, both would pad to the same name without it.
    std::string name = file_name(i, random) + "_";  // unique up to the "_"
    // The test keeps the unsigned subtraction from wrapping round: a name already longer than
    // `length` stays as it is.
    name.append(length > name.size() ? length - name.size() : 0, 'L');
    make_listed_file(path + "/" + name, random);
  }
}

}  // namespace

workload make_stream_workload(const std::string& root, const std::string& name,
                              unsigned messages, workload_random& random) {
  workload w = start_workload(root, name);
  std::vector<std::string> paths;
  // Ten paths, AREAA to AREAJ, in step with the ten identifiers below. They stand in the
  // configuration only; no such directories are made, as no message here asks for a listing.
  for (char c = 'A'; c < 'K'; ++c) paths.push_back(std::string("FILES\\AREA") + c);
  write_config(w, "ABCDEFGHIJ", paths);
  std::string requests;
  for (unsigned i = 0; i < messages; ++i)
    requests += message_text(random() % 100'000, pick(subjects, random), pick(bodies, random));
  write_bytes(w.request_copy, requests);
  return w;
}

workload make_listing_workload(const std::string& root, const std::string& name,
                               unsigned files, workload_random& random) {
  workload w = start_workload(root, name);
  // The same list serves as the configured paths, so the name on disk and the configured one agree
  // in case.
  w.listed = {"ALL"};
  make_listed_dir(w.dir + "/ALL", files, random);
  write_config(w, "A", w.listed);
  write_bytes(w.request_copy, message_text(1, "-a", "Everything, please."));
  return w;
}

// The run asks for 2,000 * 5 = 10,000 listings, but only 5 different ones.
workload make_repeated_workload(const std::string& root, workload_random& random) {
  workload w = start_workload(root, "repeated");
  w.listed = {"GAMES", "UTILS", "TEXTS", "MUSIC", "PICS"};
  for (const std::string& dir : w.listed) make_listed_dir(w.dir + "/" + dir, 500, random);
  write_config(w, "ABCDE", w.listed);
  write_bytes(w.request_copy, messages_asking(2'000, "-abcde", random));
  return w;
}

workload make_case_workload(const std::string& root, const std::string& name,
                            unsigned directories, bool exact_case, workload_random& random) {
  workload w = start_workload(root, name);
  make_dir(w.dir + "/areas");
  std::vector<std::string> paths;
  for (unsigned i = 0; i < directories; ++i) {
    std::string dir = numbered("areas/d%05u", i);
    make_listed_dir(w.dir + "/" + dir, 2, random);
    // Index 5 is the slash after "areas". It is changed only after the directory was made, since
    // the disk path needs "/" and the configuration "\".
    dir[5] = '\\';
    paths.push_back(exact_case ? dir : upper_case(dir));
  }
  // Every record has the identifier A, so the single "-a" below asks for all of them.
  write_config(w, std::string(directories, 'A'), paths);
  write_bytes(w.request_copy, message_text(1, "-a", "Every area, please."));
  return w;
}

workload make_records_workload(const std::string& root, const std::string& name,
                               unsigned records, unsigned messages, workload_random& random) {
  workload w = start_workload(root, name);
  make_listed_dir(w.dir + "/area", 10, random);
  constexpr std::string_view others = "BCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string ids;
  // One record fewer than asked for, leaving the last place to A. `records` must be at least 1: A
  // is added regardless, while the path list has exactly `records` entries.
  for (unsigned i = 0; i + 1 < records; ++i) ids.push_back(others[i % others.size()]);
  ids.push_back('A');
  write_config(w, ids, std::vector<std::string>(records, "area"));
  write_bytes(w.request_copy, messages_asking(messages, "-a", random));
  return w;
}

workload make_check_workload(const std::string& root, const std::string& name,
                             unsigned records, workload_random& random) {
  workload w = start_workload(root, name);
  make_listed_dir(w.dir + "/area", 10, random);
  constexpr std::string_view others = "BCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string ids;
  std::vector<std::string> paths;
  for (unsigned i = 0; i < records; ++i) {
    // With 4 records the identifiers are B, C, a, a and the paths area, missing, area, missing. An
    // odd count gives the extra record to the second half: 5 records have 2 others and 3 of a.
    ids.push_back(i < records / 2 ? others[i % others.size()] : 'a');
    paths.push_back(i % 2 ? "missing" : "area");
  }
  write_config(w, ids, paths);
  // molvek-check reads the request file and leaves it where it is.
  std::string requests = message_text(1, "-a", "Everything, please.");
  write_bytes(w.request_copy, requests);
  write_bytes(w.dir + "/molvek.out", requests);
  return w;
}

workload make_exclusion_workload(const std::string& root, unsigned records, unsigned messages,
                                 workload_random& random) {
  workload w = start_workload(root, "exclusion");
  make_listed_dir(w.dir + "/area", 3, random);
  constexpr std::string_view all = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string ids;
  // The 36 identifiers repeat in turn, so Q stands at records 16, 52, 88 and so on, counted from
  // 0. A table needs at least 17 records for Q to occur in it.
  for (unsigned i = 0; i < records; ++i) ids.push_back(all[i % all.size()]);
  write_config(w, ids, std::vector<std::string>(records, "area"));
  // Q is asked for too: were the long word not whole, Q's directories would be listed
  // and the replies of the two words would differ in size.
  write_bytes(w.request_copy, messages_asking(messages, "-abq", random));
  return w;
}

workload make_distinct_workload(const std::string& root, unsigned directories, unsigned files,
                                workload_random& random) {
  workload w = start_workload(root, "distinct");
  std::vector<std::string> paths;
  for (unsigned i = 0; i < directories; ++i) {
    std::string parent = numbered("p%03u", i / 100);
    // The parent is made at the first of each hundred, before any directory in it. Directory 250
    // is p002/d50 on disk and p002\d50 in the configuration.
    if (i % 100 == 0) make_dir(w.dir + "/" + parent);
    make_listed_dir(w.dir + "/" + parent + numbered("/d%02u", i % 100), files, random);
    paths.push_back(parent + numbered("\\d%02u", i % 100));
  }
  write_config(w, std::string(directories, 'A'), paths);
  write_bytes(w.request_copy, message_text(1, "-a", "Every area, please."));
  return w;
}

workload make_body_workload(const std::string& root, const std::string& name, size_t bytes,
                            const std::string& fill) {
  workload w = start_workload(root, name);
  write_config(w, "A", {"AREA"});
  // The last copy of `fill` is cut so that the length is exact: "abc" and 7 bytes give "abcabca".
  // `fill` must not be empty unless `bytes` is 0, or the loop would never get further.
  std::string body;
  body.reserve(bytes);
  while (body.size() < bytes) body.append(fill, 0, std::min(fill.size(), bytes - body.size()));
  write_bytes(w.request_copy, message_text(1, "What do you have?", body));
  return w;
}

workload make_past_cap_workload(const std::string& root, uint64_t recorded_bytes,
                                workload_random& random) {
  workload w = start_workload(root, "past-cap");
  constexpr size_t name_length = 200;
  // A row entry: the name, " NNNNk YYMMDD" and " | " or the line end.
  constexpr uint64_t entry_bytes = name_length + 16;
  // Three tiers of long listings, all asked for by the first message (identifiers A,
  // B and C): 24 big ones together past `recorded_bytes`, then smaller ones that each
  // tier's leftover room could still take, down to listings smaller than the repeated
  // ones, so that no room remains for those however the big ones fell.
  struct tier {
    char id;
    unsigned dirs;
    uint64_t bytes_each;
  };
  const tier tiers[] = {{'A', 24, recorded_bytes / 24},
                        {'B', 14, 250'000},
                        {'C', 30, 9'500}};
  std::string ids;
  for (const tier& t : tiers) {
    for (unsigned i = 0; i < t.dirs; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%c%02u", t.id - 'A' + 'a', i);
      w.listed.push_back(name);
      // The extra file rounds up, so each listing is larger than its `bytes_each`. For 9,500
      // bytes, 9,500 / 216 + 1 = 44 files give 9,504. In the first tier this also makes up for the
      // remainder lost in dividing by 24, so its 24 listings together exceed `recorded_bytes`.
      auto files = static_cast<unsigned>(t.bytes_each / entry_bytes + 1);
      make_long_named_dir(w.dir + "/" + w.listed.back(), files, name_length, random);
      // Added in step with `listed`, which write_config pairs with the identifiers by index.
      ids.push_back(t.id);
    }
  }
  // The repeated directories: 500 short names each, about 13 KB of rows.
  for (unsigned i = 0; i < 5; ++i) {
    w.listed.push_back(numbered("repeated%u", i));
    make_listed_dir(w.dir + "/" + w.listed.back(), 500, random);
    // D is not in the first message's "-abc", so these directories are first asked for by the
    // messages after it.
    ids.push_back('D');
  }
  write_config(w, ids, w.listed);
  // This message has to stay first in the file: it uses up the room before any "-d" is met.
  std::string requests = message_text(1, "-abc", "All the long areas, please.");
  write_bytes(w.request_copy, requests + messages_asking(2'000, "-d", random));
  return w;
}

// Length 4 gives "~~~Q"; lengths 0 and 1 both give "Q".
std::string exclusion_word(size_t length) {
  return std::string(length > 0 ? length - 1 : 0, '~') + "Q";
}

namespace {

// A netmail from a user of 2:250/2 as crashmail tosses it into the service's area: its
// header and its text.
std::pair<message_header, std::string> netmail_parts(unsigned sender, std::string_view to,
                                                     std::string_view subject,
                                                     std::string_view body) {
  message_header header;
  header.from = numbered("USER%05u", sender);
  header.to = std::string(to);
  header.subject = std::string(subject);
  // A fixed date, not the clock's, so that the packet's bytes do not change from run to run.
  header.date = "25 Dec 26  12:00:00";
  header.orig_zone = header.dest_zone = 2;
  header.orig_net = header.dest_net = 250;
  header.orig_node = 2;
  header.dest_node = 1;
  header.attribute = message_attribute::is_private | message_attribute::sent;
  // Each control line starts with the byte 1 and ends with a bare "\r". INTL names the destination
  // first, then the origin, and must agree with the header fields above. The MSGID's serial is the
  // sender in hex, 255 giving 000000ff, so two netmails with the same drawn sender share it.
  std::string text = "\x01INTL 2:250/1 2:250/2\r\x01MSGID: 2:250/2 " + numbered("%08x", sender) +
                     "\r" + std::string(body) + "\r\x01Via 2:250/2 @20261225.120000 CrashMail II/Linux 1.7\r";
  return {header, text};
}

std::string read_head(const std::string& path, size_t size) {
  std::string bytes(size, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open counts as -1 bytes read, so it ends in the same error as a file shorter than
  // `size`.
  ssize_t n = fd >= 0 ? ::read(fd, bytes.data(), size) : -1;
  if (fd >= 0) ::close(fd);
  if (n != static_cast<ssize_t>(size)) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// The area made by crashmail tossing the packet, into a system of its own whose
// netmail area the gateway then serves.
void toss_area(netmail_workload& w, const netmail_tossing& tossing, const std::string& name) {
  // The packet must already be written when this is called. The area's path is the one the new
  // system gives, not one beside the workload.
  crashmail_system system = make_crashmail_system(tossing.base + "/" + name + "-area");
  toss_packet(tossing.crashmail, system, w.packet);
  w.area = system.netmail;
  w.tossed = true;
}

}  // namespace

netmail_workload make_netmail_workload(const std::string& root, const std::string& name,
                                       unsigned netmails, unsigned requests,
                                       workload_random& random, const netmail_tossing& tossing) {
  netmail_workload w;
  w.own = start_workload(root, name);
  constexpr std::string_view ids = "ABCDEFGHIJ";
  std::vector<std::string> paths;
  make_dir(w.own.dir + "/files");
  for (char id : ids) {
    paths.push_back("files\\" + std::string(1, id));
    make_listed_dir(w.own.dir + "/files/" + std::string(1, id), 200, random);
  }
  write_config(w.own, std::string(ids), paths);
  w.exchange = root + "/" + name + "-exchange";
  make_dir(w.exchange);
  std::filesystem::copy_file(w.own.dir + "/config.mb", w.exchange + "/config.mb");
  // The link stores its target as given, and a relative one would be looked up from the exchange
  // directory, so `root` has to be absolute. Both directories then show the same files without a
  // second set.
  std::filesystem::create_directory_symlink(w.own.dir + "/files", w.exchange + "/files");
  w.netmails = netmails;
  // The spacing between requests, with both values kept at 1 or more to avoid a division by zero.
  // 1,000 netmails with 30 requests give 33: requests stand at 0, 33 and on to 957.
  unsigned every = std::max(1u, netmails / std::max(1u, requests));
  std::vector<std::pair<message_header, std::string>> messages;
  std::vector<bool> is_request;
  unsigned asked = 0;
  for (unsigned i = 0; i < netmails; ++i) {
    unsigned sender = static_cast<unsigned>(random() % 100'000);
    // The count stops the rounding from adding requests: in the example above, netmail 990 would
    // otherwise be a 31st. When more requests than netmails are wanted, every netmail is one.
    is_request.push_back(i % every == 0 && asked < requests);
    if (is_request.back()) {
      ++asked;
      // The letters are drawn from a to j, the table's identifiers in lower case, and may be
      // equal, as in "-cc".
      std::string subject = {'-', static_cast<char>('a' + random() % ids.size()),
                             static_cast<char>('a' + random() % ids.size())};
      messages.push_back(netmail_parts(sender, "MOLVEK", subject, pick(bodies, random)));
    } else {
      messages.push_back(
          netmail_parts(sender, "Sysop", pick(subjects, random), pick(bodies, random)));
    }
  }
  std::string packed;
  for (const auto& [header, text] : messages) packed += packed_message(header, text);
  w.packet = root + "/" + name + ".pkt";
  // Written whether or not crashmail is there, as the packet is part of the workload in both
  // cases. Its two addresses are those the netmails carry.
  write_bytes(w.packet, packet_bytes({2, 250, 2, 0, {}}, {2, 250, 1, 0, {}}, packed));
  if (!tossing.crashmail.empty()) {
    toss_area(w, tossing, name);
  } else {
    w.area = root + "/" + name + "-netmail";
    make_dir(w.area);
    for (unsigned i = 0; i < netmails; ++i)
      write_bytes(w.area + "/" + std::to_string(i + 2) + ".msg",
                  message_bytes(messages[i].first, messages[i].second));
  }
  // Both number the area from 2.msg on, in the packet's order (1.msg is the highwater
  // mark's): a request is where it was put, as its header must show.
  for (unsigned i = 0; i < netmails; ++i) {
    if (!is_request[i]) continue;
    std::string path = w.area + "/" + std::to_string(i + 2) + ".msg";
    std::string head = read_head(path, message_header_size);
    // The recipient's name follows the 36-byte sender field. Comparing 7 bytes takes in the
    // closing zero, so a longer name that starts with MOLVEK does not pass; the explicit length
    // keeps that zero in the string.
    if (head.compare(36, 7, std::string("MOLVEK\0", 7)) != 0)
      throw std::runtime_error(path + " is not the request put there");
    w.requests.push_back(path);
    // Read back from the file, not taken from the header built above, so that a reset restores
    // what the area really held. Entry k belongs to `requests` entry k.
    w.marks_as_made.push_back(head.substr(attribute_offset, 2));
  }
  return w;
}

void settle(const std::string& dir) {
  // The directory is opened only because syncfs needs a descriptor on the file system.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::syncfs(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot sync the file system of " + dir);
}

unsigned long message_number(const std::string& name) {
  // The first character that is no digit must be the dot of ".msg": in "12.msg" both are at 2,
  // while "1a.msg" stops at 1 and gives 0. The length test turns down a bare ".msg".
  if (name.size() <= 4 || !name.ends_with(".msg") ||
      name.find_first_not_of("0123456789") != name.size() - 4)
    return 0;
  unsigned long n = std::stoul(name);
  return n >= 2 ? n : 0;
}

void reset_netmail_area(const netmail_workload& w) {
  for (const auto& entry : std::filesystem::directory_iterator(w.area)) {
    // A reply of the last pass, a temporary one a failed pass left, a highwater mark.
    unsigned long n = message_number(entry.path().filename().string());
    // The netmails made are numbered 2 to `netmails` + 1, so with 1,000 of them everything from
    // 1002.msg on goes, as does each name that message_number gives 0 for.
    if (n == 0 || n > w.netmails + 1) std::filesystem::remove(entry.path());
  }
  for (size_t i = 0; i < w.requests.size(); ++i) {
    // Opened without O_TRUNC or O_CREAT: only the two attribute bytes are overwritten, the rest of
    // the message stays, and a request that has vanished is an error.
    int fd = ::open(w.requests[i].c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::pwrite(fd, w.marks_as_made[i].data(), 2, attribute_offset) == 2;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot unmark " + w.requests[i]);
  }
  // The replies counted against their senders: every pass counts from none.
  std::filesystem::remove(w.exchange + "/molvek-netmail.counts");
  // Last, so that the removals and the restored marks above are written out before the next timed
  // pass.
  settle(w.area);
}

// The gateway's setting up: the pass runs once with a molvek that keeps its request
// file, and its replies are collected in the order of their numbers.
#include "gateway_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "timed_run.h"

namespace fs = std::filesystem;

namespace {

// A file that does not open leaves the stream failed but not at its end, which is what the check
// after the copying catches. An empty file gives an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// A molvek that first keeps the request file it is given.
std::string capturing_molvek(const netmail_workload& w, const std::string& molvek) {
  // The name is the workload's directory with a suffix, so the script lies beside that directory
  // and not in it.
  std::string script = w.own.dir + "-capture.sh";
  std::ofstream out(script, std::ios::trunc);
  // The copy is taken from the directory the gateway runs molvek in. When it fails, the script
  // ends with 1 and molvek is not started; otherwise exec puts molvek in the shell's place, so its
  // exit status is what the gateway sees.
  out << "#!/bin/sh\ncp molvek.out '" << w.own.request_copy << "' || exit 1\nexec '" << molvek
      << "'\n";
  // Closing flushes the buffer, so a write that fails only then still shows in the check that
  // follows.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + script);
  // A file made by ofstream has no execute permission, and the gateway could not start it without
  // this.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return script;
}

// The replies the pass wrote, above the area as made, in turn a length and the bytes.
std::vector<fs::path> replies_of(const netmail_workload& w) {
  std::vector<std::pair<unsigned long, fs::path>> found;
  for (const auto& entry : fs::directory_iterator(w.area)) {
    unsigned long n = message_number(entry.path().filename().string());
    // With 100 netmails the area as made goes up to 101.msg, so 102.msg is the first reply.
    if (n > w.netmails + 1) found.emplace_back(n, entry.path());
  }
  // A directory is listed in no fixed order. Sorting on the number and not the name puts 9.msg
  // before 10.msg.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& [n, path] : found) paths.push_back(path);
  return paths;
}

void write_replies(const std::vector<fs::path>& replies, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const fs::path& reply : replies) {
    std::string bytes = read_all(reply);
    // The fixed 64-bit type makes the length 8 bytes, in the machine's own byte order, as
    // netmail_floor reads it back.
    uint64_t size = bytes.size();
    out.write(reinterpret_cast<const char*>(&size), sizeof size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Entries without a message number stay behind. A message of the same name in the target is
// replaced, and others there are kept.
void copy_messages(const std::string& from, const std::string& to) {
  for (const auto& entry : fs::directory_iterator(from))
    if (message_number(entry.path().filename().string()) > 0)
      fs::copy_file(entry.path(), to / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
}

void remove_all_in(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

}  // namespace

std::vector<std::string> pass_words(const std::string& netmail, const std::string& molvek,
                                    const std::string& area) {
  return {netmail, "--netmail", area, "--address", "2:250/1", "--bbs", "HUB",
          "--molvek", molvek, "--max-replies", "1000000000000000"};
}

// The replies and the answered area have to be copied out before the last reset, which puts the
// area back as it was made.
gateway_setup set_up_gateway(netmail_workload& w, const gateway_programs& programs) {
  gateway_setup s;
  // Starting from the area as made means that a number above its own can only come from this pass.
  reset_netmail_area(w);
  std::vector<std::string> argv =
      pass_words(programs.netmail, capturing_molvek(w, programs.molvek), w.area);
  if (timed_run(argv, w.exchange).status != 0)
    throw std::runtime_error(w.own.name + ": the first pass failed");
  std::vector<fs::path> replies = replies_of(w);
  // One reply per request is also what netmail_floor insists on when it is given these replies.
  // The request copy shows that the gateway ran the script.
  if (replies.size() != w.requests.size() || !fs::exists(w.own.request_copy))
    throw std::runtime_error(w.own.name + ": the first pass answered " +
                             std::to_string(replies.size()) + " of " +
                             std::to_string(w.requests.size()) + " requests");
  s.replies = w.own.dir + ".replies";
  write_replies(replies, s.replies);
  s.answered = w.own.dir + "-answered";
  fs::create_directory(s.answered);
  copy_messages(w.area, s.answered);
  if (!programs.crashmail.empty()) {
    s.with_crashmail = true;
    // Only the last part of the path is taken, because the base can be another, shorter directory
    // than the one the workload lies in.
    std::string name = fs::path(w.own.dir).filename().string();
    s.scan = make_crashmail_system(programs.base + "/" + name + "-scan");
    copy_messages(s.answered, s.scan.netmail);
    s.toss = make_crashmail_system(programs.base + "/" + name + "-toss");
  }
  reset_netmail_area(w);
  return s;
}

// Needs a setup made with crashmail. Only replies that are gone from the area are copied again:
// with 100 netmails a missing 102.msg comes back, while 50.msg is passed over.
void reset_scan_system(const gateway_setup& s, const netmail_workload& w) {
  for (const auto& entry : fs::directory_iterator(s.answered)) {
    fs::path target = s.scan.netmail / entry.path().filename();
    if (message_number(entry.path().filename().string()) > w.netmails + 1 && !fs::exists(target))
      fs::copy_file(entry.path(), target);
  }
  // The highwater mark is kept in 1.msg; left there, it could make the next SCAN pass over the
  // replies just put back. Removing a file that does not exist is no error.
  fs::remove(s.scan.netmail + "/1.msg");
  remove_all_in(s.scan.outbound);
  settle(s.scan.netmail);
}

void reset_toss_system(const gateway_setup& s, const netmail_workload& w) {
  remove_all_in(s.toss.netmail);
  // Overwriting covers a packet that an earlier run left in the inbound.
  fs::copy_file(w.packet, s.toss.inbound + "/00000001.pkt",
                fs::copy_options::overwrite_existing);
  settle(s.toss.netmail);
}

size_t messages_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (message_number(entry.path().filename().string()) > 0) ++n;
  return n;
}

// The netmail fixture: messages made as a tosser stores them (INTL, FMPT, TOPT, header
// zones), and the gateway run as a child so that its status and output are seen whole.
#include "support/netmail_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "netmail/ftn_address.h"
#include "support/file_tree.h"

// Both addresses must parse, since the results are dereferenced at once. The control lines go
// before the body and the Via lines after it, each opened by SOH and closed by CR.
std::string netmail_bytes(const test_netmail& mail) {
  ftn_address orig = *parse_address(mail.orig), dest = *parse_address(mail.dest);
  message_header header;
  header.from = mail.from;
  header.to = mail.to;
  header.subject = mail.subject;
  header.date = mail.date;
  header.attribute = mail.attribute;
  header.orig_zone = orig.zone;
  header.orig_net = orig.net;
  header.orig_node = orig.node;
  header.orig_point = orig.point;
  header.dest_zone = dest.zone;
  header.dest_net = dest.net;
  header.dest_node = dest.node;
  header.dest_point = dest.point;
  std::string text;
  if (mail.intl) {
    // The literal is split after "\x01" because F is a hex digit: in one piece, the escape would
    // swallow it and yield the byte 0x1F.
    if (orig.point)
      text +=
          "\x01"
          "FMPT " +
          std::to_string(orig.point) + "\r";
    // INTL names the destination first, then the origin. Points travel apart, and a zero point
    // gets no line: from 2:250/2.5 to 2:250/1, FMPT 5 is written and TOPT is not.
    text += "\x01INTL " + format_node(dest) + " " + format_node(orig) + "\r";
    if (dest.point) text += "\x01TOPT " + std::to_string(dest.point) + "\r";
  }
  if (!mail.msgid.empty()) text += "\x01MSGID: " + mail.msgid + "\r";
  // Split for the same reason as FMPT, as C is a hex digit too.
  if (!mail.chrs.empty())
    text +=
        "\x01"
        "CHRS: " +
        mail.chrs + "\r";
  for (const std::string& kludge : mail.extra_kludges) text += "\x01" + kludge + "\r";
  text += mail.body;
  // The body has to end with a CR, as the default one does, or the first Via would not start a
  // line of its own.
  for (const std::string& via : mail.via) text += "\x01Via " + via + "\r";
  return message_bytes(header, text);
}

// `root` is declared before the two paths built from it, so it is initialized first.
gateway_setup::gateway_setup() : exchange(root / "exchange"), area(root / "netmail") {
  make_dir(exchange);
  make_dir(area);
  write_file(exchange + "/config.mb",
             "BBS settings\r\n*** EOF\r\n"
             "A\r\nfiles\\\r\nGeneral files\r\n"
             "B\r\nsecret\\\r\nSysop only\r\n");
  write_file(exchange + "/pelsor.zuk", "hide -b\r\n");
  make_dir(exchange + "/files");
  make_file(exchange + "/files/README.TXT", 1500, {1990, 1, 2});
  make_dir(exchange + "/secret");
}

void gateway_setup::put(const std::string& name, const test_netmail& mail) const {
  write_file(area + "/" + name, netmail_bytes(mail));
}

std::string gateway_setup::message(const std::string& name) const {
  return read_file(area + "/" + name);
}

namespace {

// Every regular file of `dir`'s top level: name -> bytes.
std::map<std::string, std::string> regular_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* stream = ::opendir(dir.c_str());
  // A directory that cannot be opened gives an empty map, the same as one without files.
  while (dirent* entry = stream ? ::readdir(stream) : nullptr) {
    std::string name = entry->d_name;
    // lstat does not follow symbolic links, so a link is left out even when it points to a regular
    // file.
    struct stat status {};
    // Only regular files are read: a FIFO would never give its bytes.
    if (::lstat((dir + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
      files[name] = read_file(dir + "/" + name);
  }
  if (stream) ::closedir(stream);
  return files;
}

}  // namespace

std::map<std::string, std::string> gateway_setup::area_files() const {
  return regular_files(area);
}

std::map<std::string, std::string> gateway_setup::exchange_files() const {
  return regular_files(exchange);
}

std::vector<std::string> gateway_setup::command(const std::vector<std::string>& extra,
                                                const std::string& molvek) const {
  // One address for each zone the test messages are sent to: 2:250/1 is the default addressee,
  // 3:633/1 that of the other-zone request.
  std::vector<std::string> words{MOLVEK_NETMAIL_BINARY,
                                 "--netmail",
                                 area,
                                 "--address",
                                 "2:250/1",
                                 "--address",
                                 "3:633/1",
                                 "--bbs",
                                 "HUB",
                                 "--molvek",
                                 molvek};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

pass_result run_gateway(const gateway_setup& setup, const std::vector<std::string>& extra,
                        const std::string& molvek) {
  // The output files lie in `root`, beside the two directories, so they appear in neither
  // area_files nor exchange_files. The next run reuses their names, hence the contents are
  // returned as strings.
  const std::string out = setup.root / "pass.out", err = setup.root / "pass.err";
  child_result result = run_child({.command = setup.command(extra, molvek),
                                   .dir = setup.exchange,
                                   .environment = {"TZ=UTC0"},
                                   .out_file = out,
                                   .err_file = err});
  return {exit_status(result), read_file(out), read_file(err)};
}

std::vector<std::string> replies_in(const gateway_setup& setup) {
  std::vector<std::pair<long, std::string>> numbered;
  for (const auto& [name, bytes] : setup.area_files()) {
    message_header header;
    // A message whose header does not read cleanly is passed over without a failure, like one from
    // another sender.
    if (!read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), header)
             .empty() ||
        header.from != "MOLVEK")
      continue;
    // atol stops at the dot, so "10.msg" sorts as 10, after "2.msg"; the map's own order by name
    // would put it first.
    numbered.emplace_back(std::atol(name.c_str()), bytes);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> replies;
  for (auto& [number, bytes] : numbered) replies.push_back(bytes);
  return replies;
}

std::map<std::string, test_netmail> three_requests_and_another() {
  test_netmail point, zone, menu, other;
  point.from = "Point Sender";
  point.orig = "2:250/2.5";
  point.msgid = "2:250/2.5 00000001";
  zone.from = "Zone Sender";
  zone.orig = "3:633/2";
  zone.dest = "3:633/1";
  zone.msgid = "3:633/2 00000002";
  menu.from = "Menu Sender";
  menu.subject = "";
  // An empty value makes netmail_bytes leave out the MSGID line, so this request has none to refer
  // to.
  menu.msgid = "";
  other.to = "SYSOP";
  return {{"2.msg", point}, {"3.msg", zone}, {"4.msg", other}, {"5.msg", menu}};
}

// The reply must have a whole header and a MSGID line with an address, a space and an
// eight-character serial. Both replacements keep the length, so a difference in size still shows.
std::string comparable(std::string reply) {
  std::fill(reply.begin() + 144, reply.begin() + 164, '\0');
  size_t msgid = reply.find("\x01MSGID: ");
  // The marker is 8 bytes long, so the search starts at the address. With the marker at 200 and
  // the address 2:250/1 at 208, the space is at 215 and the serial at 216.
  size_t serial = reply.find(' ', msgid + 8) + 1;
  reply.replace(serial, 8, "xxxxxxxx");
  return reply;
}

std::vector<std::string> comparable_replies(const gateway_setup& setup) {
  std::vector<std::string> replies = replies_in(setup);
  for (std::string& reply : replies) reply = comparable(reply);
  return replies;
}

message_header header_of(const std::string& bytes) {
  message_header header;
  std::string problem =
      read_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), header);
  // EXPECT_EQ records a failure but does not stop the test, so the header is returned even then.
  EXPECT_EQ(problem, "");
  return header;
}

std::string text_of(const std::string& bytes) {
  if (bytes.size() < message_header_size) return {};
  std::string text = bytes.substr(message_header_size);
  // Without a NUL, find gives npos and the whole remainder is returned.
  return text.substr(0, text.find('\0'));
}

std::string kludge_line(const std::string& text, const std::string& keyword) {
  // The first match wins, and `keyword` matches as a prefix: with several Via lines, "Via" gives
  // the earliest.
  size_t at = text.find("\x01" + keyword);
  if (at == std::string::npos) return {};
  size_t end = text.find('\r', at);
  // The length leaves out both the SOH and the CR: for TOPT 5 with its SOH at 0, the CR is at 7
  // and 6 characters are returned. A last line without a CR runs to the end of the text.
  return text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
}

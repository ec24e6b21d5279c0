// The pass: the pending list durable before molvek sees a request, each reply before its
// request is marked, the marks before the list goes; a killed pass is finished by the next.
#include "netmail/gateway_pass.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <set>

#include "base/line_text.h"
#include "base/unique_fd.h"
#include "netmail/durable_file.h"
#include "netmail/exchange_handover.h"
#include "netmail/molvek_program.h"
#include "netmail/msgid_serial.h"
#include "netmail/netmail_area.h"
#include "netmail/netmail_directions.h"
#include "netmail/netmail_failure.h"
#include "netmail/netmail_request.h"
#include "netmail/pass_lines.h"
#include "netmail/pending_list.h"
#include "netmail/reply_check.h"
#include "netmail/reply_limits.h"
#include "netmail/reply_reader.h"
#include "netmail/reply_writer.h"
#include "netmail/tosser_lock.h"

namespace {

struct pass_context {
  const gateway_options& options;
  service_identity service;
  netmail_area area;
  std::vector<std::string> notes{};  // messages left as they are, said at status 0
  reply_account account{};           // what the limits let out so far
};

void note(pass_context& pass, const std::string& name, const std::string& problem) {
  pass.notes.push_back(left_line(pass.area.path, name, problem));
}

// Holds the lock that bbs-exchange.sh takes: one writer in the exchange directory.
// The descriptor is inherited by molvek, as the script's is, so that a pass killed
// while molvek runs leaves the lock held until that molvek ends.
unique_fd lock_exchange_directory() {
  unique_fd directory(::open(".", O_RDONLY | O_DIRECTORY));
  if (directory.fd < 0) stop_pass("cannot open the exchange directory " + shown_path("."), errno);
  while (::flock(directory.fd, LOCK_EX) != 0)
    if (errno != EINTR) stop_pass("cannot lock the exchange directory " + shown_path("."), errno);
  return directory;
}

// The kludges of an open message; an I/O error stops the pass.
std::string kludges_of(const pass_context& pass, const std::string& name, message_file& message,
                       kludge_scope scope, message_kludges& kludges) {
  int error = 0;
  std::string problem = read_kludges(message.fd.fd, message.text(), scope, kludges, error);
  if (error != 0) stop_pass("cannot read " + pass.area.path + "/" + name, error);
  return problem;
}

// The identity of a message to the service, Received or not; nothing for another.
std::optional<std::string> identity_of(const pass_context& pass, const std::string& name,
                                       message_file& message) {
  if (!message.problem.empty() || !same_name_but_case(message.header.to, pass.service.name))
    return std::nullopt;
  message_kludges kludges;
  if (!kludges_of(pass, name, message, kludge_scope::whole, kludges).empty()) return std::nullopt;
  return message_identity(message.header, kludges, pass.service);
}

// The temporary files of the exchange directory that a killed pass may have left:
// none of them is ever read, so they go without a sync.
void remove_leftover_temporaries() {
  const std::string names[] = {batch_temporary, std::string(pending_list_name) + ".tmp",
                               std::string(serial_file_name) + ".tmp",
                               std::string(reply_counts_name) + ".tmp"};
  for (const std::string& name : names)
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
      stop_pass("cannot remove " + shown_path(name), errno);
}

// --- finding requests ------------------------------------------------------------

// The file a message is, whatever its name: a rename keeps it.
std::pair<dev_t, ino_t> file_of(const pass_context& pass, const std::string& name,
                                const message_file& message) {
  struct stat status {};
  if (::fstat(message.fd.fd, &status) != 0)
    stop_pass("cannot examine " + pass.area.path + "/" + name, errno);
  return {status.st_dev, status.st_ino};
}

// The requests of one scan, each once, in the order of their numbers: a request that a
// tosser's maintenance renamed while the directory was read can be listed under both
// names (the same file), and is taken under the one opened last, where it was found
// the later. Two files are two requests, however alike. They are sorted where they
// were found, so that the area's requests are held once.
std::vector<netmail_request> find_requests(pass_context& pass) {
  std::vector<netmail_request> found;
  std::map<std::pair<dev_t, ino_t>, size_t> found_at;  // file -> its place in `found`
  for_each_entry(pass.area, [&](const std::string& name, uint64_t, bool listed_regular) {
    message_file message = open_message(pass.area, name, false, listed_regular);
    if (!message.problem.empty()) return note(pass, name, message.problem);
    const message_header& header = message.header;
    // Only a message to the service by name has its text read.
    if (!same_name_but_case(header.to, pass.service.name) ||
        (header.attribute & message_attribute::received))
      return;
    message_kludges kludges;
    std::string problem = kludges_of(pass, name, message, kludge_scope::whole, kludges);
    if (!problem.empty()) return note(pass, name, problem);
    netmail_request request;
    if (!take_request(header, kludges, pass.service, request)) return;
    if (answers_the_service(kludges, pass.service))
      return note(pass, name,
                  "its REPLY names an address of the service: it answers a netmail the "
                  "service sent");
    // A request that cannot be marked would be answered again by every pass.
    if (std::string why = why_unmarkable(pass.area, name); !why.empty())
      return note(pass, name, why);
    request.file = name;
    auto [seen, first_time] = found_at.emplace(file_of(pass, name, message), found.size());
    if (!first_time) {
      found[seen->second] = std::move(request);
      return;
    }
    found.push_back(std::move(request));
  });
  std::sort(found.begin(), found.end(), [](const netmail_request& a, const netmail_request& b) {
    return message_number(a.file) < message_number(b.file);
  });
  return found;
}

// --- delivering --------------------------------------------------------------------

// Where each request of the pending list stands now, and what a resumed pass finds
// already done.
struct delivery_state {
  std::vector<std::optional<std::string>> at;  // the request's entry now; none when gone
  std::vector<bool> received;                  // marked Received when delivery began
  std::vector<bool> reply_written;             // a reply with its MSGID is in the area
  std::vector<std::string> reply_at;           // that reply's entry, or the one linked now
  uint64_t highest = 0;                        // the highest message number
};

// One scan of the area: the highest number; the requests of `missing` found by their
// identity; with `look_for_replies`, the replies of ours already there.
void survey_area(pass_context& pass, const std::vector<netmail_request>& requests,
                 const std::vector<size_t>& missing, bool look_for_replies, delivery_state& state) {
  std::map<std::string, size_t> wanted;
  for (size_t i : missing) wanted.emplace(requests[i].identity, i);
  std::map<std::string, size_t> replies;
  if (look_for_replies)
    for (size_t i = 0; i < requests.size(); ++i) replies.emplace(reply_msgid(requests[i]), i);
  for_each_entry(pass.area, [&](const std::string& name, uint64_t number, bool listed_regular) {
    state.highest = std::max(state.highest, number);
    if (wanted.empty() && replies.empty()) return;
    message_file message = open_message(pass.area, name, false, listed_regular);
    if (!message.problem.empty()) return;
    if (!replies.empty() && same_name_but_case(message.header.from, pass.service.name)) {
      message_kludges kludges;
      kludges_of(pass, name, message, kludge_scope::leading, kludges);
      auto reply = kludges.msgid ? replies.find(*kludges.msgid) : replies.end();
      if (reply != replies.end()) {
        state.reply_written[reply->second] = true;
        state.reply_at[reply->second] = name;
      }
      return;
    }
    if (wanted.empty()) return;
    std::optional<std::string> identity = identity_of(pass, name, message);
    auto request = identity ? wanted.find(*identity) : wanted.end();
    if (request == wanted.end()) return;
    state.at[request->second] = name;
    state.received[request->second] = (message.header.attribute & message_attribute::received) != 0;
    wanted.erase(request);
  });
}

delivery_state locate_requests(pass_context& pass, const std::vector<netmail_request>& requests,
                               bool resumed) {
  delivery_state state{std::vector<std::optional<std::string>>(requests.size()),
                       std::vector<bool>(requests.size()), std::vector<bool>(requests.size()),
                       std::vector<std::string>(requests.size())};
  std::vector<size_t> missing;
  for (size_t i = 0; i < requests.size(); ++i) {
    // Fresh from the scan, a request is taken to be where it was; the mark checks it.
    if (!resumed) {
      state.at[i] = requests[i].file;
      continue;
    }
    message_file message = open_message(pass.area, requests[i].file, false);
    if (identity_of(pass, requests[i].file, message) == requests[i].identity) {
      state.at[i] = requests[i].file;
      state.received[i] = (message.header.attribute & message_attribute::received) != 0;
    } else {
      missing.push_back(i);
    }
  }
  survey_area(pass, requests, missing, resumed, state);
  return state;
}

// Reads molvek.in through, giving `each` reply i with its index: one reply per
// request, each to the name handed over for it, or the pass stops there.
template <typename Each>
void for_each_checked_reply(const std::vector<netmail_request>& requests, Each each) {
  text_reader reader;
  open_replies(reply_file, reader);
  molvek_reply reply;
  size_t count = 0;
  while (next_reply(reader, reply)) {
    if (count < requests.size() && reply.to != handed_over_name(requests[count].sender_name))
      stop_pass(std::string("reply ")
                    .append(std::to_string(count + 1))
                    .append(" of molvek.in is not to the sender of request ")
                    .append(std::to_string(count + 1))
                    .append(" of the pending list"));
    if (count < requests.size()) each(count, reply);
    ++count;
  }
  if (count != requests.size())
    stop_pass(std::string("molvek.in holds ")
                  .append(std::to_string(count))
                  .append(" replies for ")
                  .append(std::to_string(requests.size()))
                  .append(" pending requests"));
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

// The reply to `request` in the character set its CHRS names; where that cannot be, in
// the BBS's, and a line in `lines` says so. Nothing is held back for it: the reply goes
// all the same.
std::string reply_bytes(const pass_context& pass, const netmail_request& request,
                        const molvek_reply& reply, const std::tm& now,
                        std::vector<std::string>& lines) {
  std::string problem;
  const ftn_charset charset = reply_charset(request, pass.options.charset, problem);
  if (!problem.empty()) lines.push_back(message_line(pass.area.path, request.file) + problem);
  return reply_message(request, reply, pass.options.name, {pass.options.charset, charset}, now,
                       !pass.options.keep_replies);
}

// molvek's reply, with the directions for a netmail user after it when it is the menu
// (in `menu`, so that a listing is never copied).
const molvek_reply& with_directions(const pass_context& pass, const netmail_request& request,
                                    const molvek_reply& reply, molvek_reply& menu) {
  if (!gets_the_menu(request.subject)) return reply;
  menu = reply;
  menu.text += netmail_directions(pass.options.name, request.recipient);
  return menu;
}

// Writes each reply still due under a temporary name; returns the names by request,
// empty where none is due. molvek.in is checked as it is read, in the one read of it
// that the replies take: a reply to the wrong sender, or one too many or too few,
// stops the pass before any reply is linked, and only the stop is said.
std::vector<std::string> write_replies(pass_context& pass,
                                       const std::vector<netmail_request>& requests,
                                       const std::vector<bool>& due,
                                       std::vector<std::optional<written_reply>>& written) {
  const std::tm now = local_now();
  std::vector<std::string> temporaries(requests.size());
  std::vector<std::string> lines;
  try {
    for_each_checked_reply(requests, [&](size_t i, const molvek_reply& reply) {
      if (!due[i]) return;
      molvek_reply menu;
      const std::string bytes = reply_bytes(
          pass, requests[i], with_directions(pass, requests[i], reply, menu), now, lines);
      temporaries[i] = write_temporary(pass.area, bytes, i);
      written[i] = written_as(pass.area, temporaries[i], bytes);
    });
  } catch (...) {
    // The area keeps nothing of a pass that stopped before its first link.
    for (const std::string& temporary : temporaries)
      if (!temporary.empty()) ::unlinkat(pass.area.directory.fd, temporary.c_str(), 0);
    throw;
  }
  for (const std::string& line : lines) say_line(line);
  return temporaries;
}

// One line for each request this pass answered: its reply written now, or found
// written by an earlier pass that stopped before the mark.
void say_answered(const pass_context& pass, const std::vector<netmail_request>& requests,
                  const delivery_state& state, const std::vector<bool>& due) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (state.reply_at[i].empty() || (!due[i] && state.received[i])) continue;
    say_line(answered_line(pass.area.path, state.at[i].value_or(requests[i].file), requests[i],
                           state.reply_at[i]));
  }
}

// Marks each request found, checking that the entry is still that request; one that
// a tosser renumbered meanwhile is looked for again.
void mark_requests(pass_context& pass, const std::vector<netmail_request>& requests,
                   delivery_state& state) {
  std::vector<size_t> moved;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!state.at[i] || state.received[i]) continue;
    message_file message = open_message(pass.area, *state.at[i], true);
    if (identity_of(pass, *state.at[i], message) != requests[i].identity) {
      moved.push_back(i);
      continue;
    }
    mark_received(pass.area, message, *state.at[i]);
  }
  if (moved.empty()) return;
  for (size_t i : moved) state.at[i].reset();
  survey_area(pass, requests, moved, false, state);
  for (size_t i : moved) {
    if (!state.at[i] || state.received[i]) continue;
    message_file message = open_message(pass.area, *state.at[i], true);
    // Found by its identity a moment ago: only a request gone since needs no mark.
    if (!message.problem.empty() && !message.gone)
      stop_pass("cannot mark " + pass.area.path + "/" + *state.at[i] +
                " received: " + message.problem);
    if (message.problem.empty()) mark_received(pass.area, message, *state.at[i]);
  }
}

// Links each reply written into place at the first free number above the area's
// highest message and highwater mark.
void link_replies(pass_context& pass, const std::vector<std::string>& temporaries,
                  delivery_state& state) {
  uint64_t above = numbers_above(pass.area, state.highest);
  for (size_t i = 0; i < temporaries.size(); ++i) {
    if (temporaries[i].empty()) continue;
    above = link_into_place(pass.area, temporaries[i], above);
    state.reply_at[i] = std::to_string(above) + ".msg";
    state.highest = std::max(state.highest, above);
  }
}

// How often a pass writes its replies again before it leaves them to the next pass.
constexpr int rewrite_rounds = 8;

// Before any mark: each reply linked is still the file written, since a tosser that
// creates its messages with O_CREAT|O_TRUNC may have taken its number meanwhile. One
// replaced is written again at a new number, unless the area holds it under its MSGID
// elsewhere (renumbered by the tosser's maintenance).
void write_replaced_replies_again(pass_context& pass, const std::vector<netmail_request>& requests,
                                  std::vector<std::optional<written_reply>>& written,
                                  delivery_state& state) {
  for (int round = 0;; ++round) {
    std::vector<bool> again(requests.size());
    bool any = false;
    for (size_t i = 0; i < requests.size(); ++i)
      if (written[i] && !reply_intact(pass.area, state.reply_at[i], *written[i]))
        again[i] = any = true;
    if (!any) return;
    if (round == rewrite_rounds)
      stop_pass("replies written " + std::to_string(rewrite_rounds) + " times in " +
                pass.area.path +
                " were replaced each time: another program writes new messages there "
                "meanwhile (see --tosser-lock); the next pass delivers them");
    for (size_t i = 0; i < requests.size(); ++i)
      if (again[i]) state.reply_written[i] = false;
    survey_area(pass, requests, {}, true, state);
    for (size_t i = 0; i < requests.size(); ++i)
      if (again[i] && state.reply_written[i]) {
        again[i] = false;
        written[i].reset();
      }
    std::vector<std::string> temporaries = write_replies(pass, requests, again, written);
    sync_area(pass.area);
    link_replies(pass, temporaries, state);
    sync_area(pass.area);
  }
}

void deliver(pass_context& pass, const std::vector<netmail_request>& requests, bool resumed) {
  delivery_state state = locate_requests(pass, requests, resumed);
  std::vector<bool> due(requests.size());
  for (size_t i = 0; i < requests.size(); ++i)
    // A resumed pass finds a request marked, or its reply there, where it was answered.
    due[i] = !(resumed && (state.received[i] || state.reply_written[i]));
  std::vector<std::optional<written_reply>> written(requests.size());
  std::vector<std::string> temporaries = write_replies(pass, requests, due, written);
  const std::vector<std::string> limit_met = hold_back_over_limits(
      pass.account, pass.area, requests, temporaries, written, std::time(nullptr));
  sync_area(pass.area);
  link_replies(pass, temporaries, state);
  sync_area(pass.area);
  write_replaced_replies_again(pass, requests, written, state);
  mark_requests(pass, requests, state);
  sync_area(pass.area);
  say_answered(pass, requests, state, due);
  for (size_t i = 0; i < requests.size(); ++i)
    if (!limit_met[i].empty())
      say_line(limited_line(pass.area.path, state.at[i].value_or(requests[i].file), requests[i],
                            limit_met[i]));
  remove_durably(pending_list_name);
  remove_durably(reply_file);
}

// --- the pass ------------------------------------------------------------------------

void run_molvek_or_stop(const pass_context& pass) {
  const std::string program =
      pass.options.molvek.empty() ? molvek_beside_this_program() : pass.options.molvek;
  molvek_ending ending = run_molvek_program(program);
  if (ending.status != 0)
    stop_pass(program + " ended with status " + std::to_string(ending.status) +
              (ending.cause.empty() ? "" : ": " + ending.cause) +
              "; the requests wait for the next pass");
}

// The pending list an earlier pass left, if any; a batch without one stops the pass.
std::optional<std::vector<netmail_request>> earlier_pending_list() {
  std::optional<std::vector<netmail_request>> pending = read_pending_list();
  if (!pending && entry_exists(request_file))
    stop_pass(
        "molvek.out is there without a pending list: another program hands requests "
        "over in this exchange directory");
  return pending;
}

// Finishes what an earlier pass left: replies to deliver, or a batch to answer.
void finish_earlier_pass(pass_context& pass) {
  std::optional<std::vector<netmail_request>> pending = earlier_pending_list();
  if (!pending) return;
  if (entry_exists(request_file)) {
    run_molvek_or_stop(pass);
    deliver(pass, *pending, false);
  } else if (entry_exists(reply_file)) {
    deliver(pass, *pending, true);
  } else {
    // Written, but never handed over: nothing of it was answered.
    remove_durably(pending_list_name);
  }
}

void hand_over_new_requests(pass_context& pass) {
  // The replies of the last batch are delivered: they must not pass for this one's.
  if (entry_exists(reply_file)) remove_durably(reply_file);
  std::vector<netmail_request> requests = find_requests(pass);
  if (requests.empty()) return;
  const uint32_t first = take_serials(requests.size(), std::time(nullptr));
  for (size_t i = 0; i < requests.size(); ++i)
    requests[i].serial = first + static_cast<uint32_t>(i);
  write_pending_list(requests);
  hand_over(batch_text(requests, pass.options.name, pass.options.bbs));
  run_molvek_or_stop(pass);
  deliver(pass, requests, false);
}

// A dry run: what a pass would answer now, on standard output, and nothing written.
// The requests an earlier pass handed over and has not answered come first; the scan
// would find them again, as they are not marked yet. --max-replies is judged on the
// counts as they are; --max-bytes cannot be, before molvek has written the replies.
void say_what_a_pass_would_answer(pass_context& pass) {
  std::set<std::string> handed_over;
  std::vector<netmail_request> answerable;
  std::vector<std::string> files;
  std::optional<std::vector<netmail_request>> pending = earlier_pending_list();
  if (pending && (entry_exists(request_file) || entry_exists(reply_file))) {
    const delivery_state state = locate_requests(pass, *pending, true);
    for (size_t i = 0; i < pending->size(); ++i) {
      handed_over.insert((*pending)[i].identity);
      if (state.received[i] || state.reply_written[i]) continue;
      answerable.push_back((*pending)[i]);
      files.push_back(state.at[i].value_or((*pending)[i].file));
    }
  }
  for (netmail_request& request : find_requests(pass)) {
    if (handed_over.count(request.identity)) continue;
    files.push_back(request.file);
    answerable.push_back(std::move(request));
  }
  reply_account account{{pass.options.limits.max_replies, 0}};
  const std::vector<std::string> met = decide_replies(
      account, answerable, std::vector<uint64_t>(answerable.size(), 1), std::time(nullptr));
  for (size_t i = 0; i < answerable.size(); ++i)
    std::cout << (met[i].empty() ? would_answer_line(pass.area.path, files[i], answerable[i])
                                 : would_hold_back_line(pass.area.path, files[i], answerable[i], met[i]))
              << "\n";
  if (!std::cout.flush()) stop_pass("cannot write to standard output");
}

}  // namespace

int run_pass(const gateway_options& options) {
  try {
    unique_fd lock = lock_exchange_directory();
    pass_context pass{options, {options.name, options.addresses}, open_area(options.netmail)};
    if (options.dry_run) {
      say_what_a_pass_would_answer(pass);
      for (const std::string& line : pass.notes) say_line(line);
      return 0;
    }
    remove_leftover_temporaries();
    remove_stale_temporaries(pass.area);
    pass.account.limits = options.limits;
    tosser_lock tosser;
    if (!options.tosser_lock.empty())
      tosser = take_tosser_lock(options.tosser_lock, tosser_lock_patience);
    finish_earlier_pass(pass);
    hand_over_new_requests(pass);
    release_tosser_lock(tosser);
    for (const std::string& line : pass.notes) say_line(line);
    return 0;
  } catch (const netmail_failure& failure) {
    say_line("molvek-netmail: ", failure.what());
  } catch (const std::bad_alloc&) {
    say_line("molvek-netmail: out of memory");
  }
  return 1;
}

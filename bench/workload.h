// The benchmark's workloads: a BBS working directory with its configuration,
// request file and file directories, generated the same way on every run.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

/// The fixed starting value of the generator, so every run builds the same bytes.
inline constexpr uint32_t workload_start_value = 19890808;

/// The generator every workload draws from.
using workload_random = std::mt19937;

/// One generated working directory.
struct workload {
  std::string name;                   // what it is, as the figures name it
  std::string dir;                    // the working directory molvek runs in
  std::string request_copy;           // the pristine request file, copied before each run
  std::vector<std::string> listed;    // the directories the requests list, relative to dir
  uintmax_t config_bytes = 0;         // the size of its config.mb
};

/// A table of `records` records for molvek-check, with every note and fault that one
/// record can give: the first half over B-Z and 0-9, the second half lower-case a (each
/// a duplicate of the first a, whose first record stands halfway), the paths in turn a
/// directory of 10 files and one that is missing; one message asking "-a".
workload make_check_workload(const std::string& root, const std::string& name,
                             unsigned records, workload_random& random);

/// `messages` short messages without a request marker, a table of 10 directories.
workload make_stream_workload(const std::string& root, const std::string& name,
                              unsigned messages, workload_random& random);

/// One message requesting one directory of `files` files, dated over 40 years.
workload make_listing_workload(const std::string& root, const std::string& name,
                               unsigned files, workload_random& random);

/// 2,000 messages, each requesting the same 5 directories of 500 files.
workload make_repeated_workload(const std::string& root, workload_random& random);

/// `directories` directories of lower-case names under one parent, configured in upper
/// case (or, with `exact_case`, as they are named) and requested once, in one message.
workload make_case_workload(const std::string& root, const std::string& name,
                            unsigned directories, bool exact_case, workload_random& random);

/// A table of `records` records whose last one alone has the identifier A (a directory of
/// 10 files), and `messages` messages asking "-a".
workload make_records_workload(const std::string& root, const std::string& name,
                               unsigned records, unsigned messages, workload_random& random);

/// A table of `records` records over the identifiers A-Z and 0-9, all on one directory
/// of 3 files, and `messages` messages asking "-abq".
workload make_exclusion_workload(const std::string& root, unsigned records, unsigned messages,
                                 workload_random& random);

/// `directories` distinct directories of `files` files each, 100 to a parent, exact
/// case, each requested once in one message.
workload make_distinct_workload(const std::string& root, unsigned directories, unsigned files,
                                workload_random& random);

/// One message asking for the menu whose body is one line of `bytes` copies of
/// `fill`'s characters, in turn.
workload make_body_workload(const std::string& root, const std::string& name, size_t bytes,
                            const std::string& fill);

/// A first message whose listings take the run past `recorded_bytes` of listings and
/// leave no room for 13 KB more, then 2,000 messages each requesting the same 5
/// directories of 500 files, first listed after them.
workload make_past_cap_workload(const std::string& root, uint64_t recorded_bytes,
                                workload_random& random);

/// The word of `length` characters that excludes Q and nothing else: Q after blanks'
/// stand-ins ("~"), which no record has as its identifier.
std::string exclusion_word(size_t length);

/// A netmail area beside an exchange directory, for the gateway, and molvek's own
/// working directory with the gateway's configuration and files.
struct netmail_workload {
  workload own;                     // molvek on the requests as a pass hands them over
  std::string exchange;             // the gateway's exchange directory
  std::string area;                 // the netmail area, N.msg from 2.msg on
  std::string packet;               // the same netmails in one packet from 2:250/2
  bool tossed = false;              // the area tossed from `packet` by crashmail
  unsigned netmails = 0;            // in the area, the requests among them
  std::vector<std::string> requests;       // the requests' paths, marked again and again
  std::vector<std::string> marks_as_made;  // each request's 2-byte attribute as made
};

/// How a netmail area is made: tossed by crashmail from one packet where it is installed,
/// else written in crashmail's form by the benchmark itself.
struct netmail_tossing {
  std::string crashmail;  // its path; empty: not installed
  std::string base;       // the directory of the crashmail systems
};

/// `netmails` netmails as a tosser leaves them (Private, Sent, INTL, MSGID, a Via line),
/// every one in `netmails / requests` addressed to MOLVEK at 2:250/1, the others to
/// other people. A request asks what users ask: the listings of two drawn directories
/// (one, when both are the same) of a table of ten directories of 200 files. The
/// request file of `own` is left for the caller, who has a pass hand the requests over.
netmail_workload make_netmail_workload(const std::string& root, const std::string& name,
                                       unsigned netmails, unsigned requests,
                                       workload_random& random, const netmail_tossing& tossing);

/// The number N of a message "N.msg" from 2 on, else 0 (1.msg is the highwater mark's).
unsigned long message_number(const std::string& name);

/// The area as it was made: the replies a pass wrote removed, the requests unmarked, the
/// replies counted in the exchange directory forgotten, all of it on disk.
void reset_netmail_area(const netmail_workload& w);

/// syncfs of the file system holding `dir`, so that a timed run does not write back
/// what the setting up left dirty.
void settle(const std::string& dir);

// Requests and replies as texts, for the tests that check reply files byte for byte:
// the builders of a request and a reply, and the two fixed texts of replies in full.
#pragma once

#include <string>

/// The text on how to ask for listings, after the directory menu.
inline const std::string usage_text =
    "\n"
    "\tA MOLVEK message subject with \"-\", followed by the directory ID/s,\n"
    "\treturns a message containing the file listings.  Up to five (5)\n"
    "\tdirectories can be requested in a message.  As an example, this\n"
    "\tmessage would request a listing for directories A, D, E, 2, and 8:\n"
    "\n"
    "\tSP MOLVEK @ BBS  (Title/Subject)-> -ade28\n"
    "\n";

/// The text on how to fetch a file, after the listings.
inline const std::string file_request_text =
    "\n"
    "\tTo request a file send an TARPEN message, using ZUK download\n"
    "\tformat, with the filename as the subject.  The following example\n"
    "\twould return \"README.DOC\" in directory \"A\":\n"
    "\n"
    "\tSP TARPEN @ BBS  (Title/Subject)->da readme.doc\n"
    "\n";

/// A request message to MOLVEK @HUB from `from` with `subject` and a one-line body, as
/// a BBS writes it (CR LF).
inline std::string request_message(const std::string& from, const std::string& subject,
                                   const std::string& body = "please") {
  return "To: MOLVEK @HUB\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\n\r\n" + body +
         "\r\n/EX\r\n";
}

/// The header lines of a reply from HUB to SENDER, lines ended by line feeds.
inline const std::string hub_reply_header =
    "From: MOLVEK @HUB\nTo: SENDER\nSubject: Directory from HUB.\n";

/// The closing lines of a reply from the server at `bbs_name`.
inline std::string reply_closing(const std::string& bbs_name) {
  return "\t(Server at " + bbs_name + ")\n/EX\n";
}

/// A reply, lines ended by line feeds: its header lines, the empty line, the body and
/// the closing lines.
inline std::string reply_text(const std::string& header, const std::string& body,
                              const std::string& bbs_name = "HUB") {
  return header + "\n" + body + reply_closing(bbs_name);
}

// molvek's reply file read back as molvek's own reader reads a message file: a line
// holding "/EX" or "/ex" (top bits cleared) ends a reply; the bytes as read are kept.
#pragma once

#include <string>

#include "base/text_file.h"

/// One reply of molvek.in.
struct molvek_reply {
  std::string to{};       // the To: value as read, without its line end
  std::string subject{};  // the Subject: value likewise
  std::string text{};     // the lines after the header block's empty line, up to but
                          // not including the end-of-message line, each ended by CR
};

/// Opens the reply file for reading. Throws netmail_failure.
void open_replies(const std::string& name, text_reader& reader);

/// Reads the next reply. False at the end of the file; throws netmail_failure when the
/// file ends inside a reply (no end-of-message line).
bool next_reply(text_reader& reader, molvek_reply& reply);

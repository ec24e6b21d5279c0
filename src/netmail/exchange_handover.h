// The hand-over of requests to molvek: one batch, safe for molvek's reader whatever
// bytes a name or subject holds, put in place whole as molvek.out by a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netmail/netmail_request.h"

/// The names of the exchange files and of the batch's temporary file.
inline constexpr const char* request_file = "molvek.out";
inline constexpr const char* reply_file = "molvek.in";
inline constexpr const char* batch_temporary = "molvek-netmail.batch.tmp";

/// Whether molvek's reader takes `b` as a line end, the file's end or a 0, with its
/// top bit cleared as the reader clears it: CR, LF, control-Z, 0, 0x8A and 0x80.
bool breaks_a_line(unsigned char b);

/// A subject as the batch carries it: every byte that breaks a line as a blank.
std::string handed_over_subject(std::string_view subject);

/// A sender's name as the batch carries it: like a subject, and also the "/" (0x2F or
/// 0xAF) that begins "/EX" or "/ex" once top bits are cleared, since molvek writes
/// the name back into its reply, where such a line would end the reply.
std::string handed_over_name(std::string_view name);

/// Whether a text may stand in the batch's To: line as the service's name or BBS name:
/// no byte that breaks a line, no "/EX" or "/ex", and for a name no "@".
bool fits_the_batch(std::string_view text, bool is_name);

/// The batch: for each request "To: NAME @BBS", "From: ", "Subject: ", an empty line
/// and "/EX", each line ended by CR LF.
std::string batch_text(const std::vector<netmail_request>& requests, std::string_view name,
                       std::string_view bbs);

/// Writes the batch under its temporary name, syncs it, links it into place as
/// molvek.out and syncs the directory. Throws netmail_failure, also when molvek.out is
/// there already.
void hand_over(std::string_view batch);

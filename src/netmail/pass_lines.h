// The lines a pass writes on standard error about the messages of the area: each one
// answered, each one a dry run would answer, each one left as it is.
#pragma once

#include <string>
#include <string_view>

#include "netmail/netmail_request.h"

/// A name as a line shows it: in double quotes, printable ASCII as it is, every other
/// byte (and the quote and backslash) as \xHH, so that no name can break the line or
/// make the journal take it for binary data.
std::string shown_name(std::string_view name);

/// "molvek-netmail: AREA/FILE: ", the start of every line about one message.
std::string message_line(std::string_view area, std::string_view file);

/// The line for a request answered: 'AREA/FILE: answered "NAME" at ADDRESS by
/// AREA/REPLY'.
std::string answered_line(std::string_view area, std::string_view file,
                          const netmail_request& request, std::string_view reply);

/// The line for a request a pass would answer: 'AREA/FILE: would answer "NAME" at
/// ADDRESS'.
std::string would_answer_line(std::string_view area, std::string_view file,
                              const netmail_request& request);

/// The dry run's line for a request that --max-replies would hold back: 'AREA/FILE: would
/// not answer, would mark Received: "NAME" at ADDRESS meets LIMIT'.
std::string would_hold_back_line(std::string_view area, std::string_view file,
                                 const netmail_request& request, std::string_view limit);

/// The line for a message left as it is: 'AREA/FILE: left as it is: PROBLEM'.
std::string left_line(std::string_view area, std::string_view file, std::string_view problem);

/// Writes `line`, then `more`, and a line feed to standard error in one writev(2),
/// so that a line is whole or missing, never cut; allocates nothing (it may say that
/// memory ran out), and a failure is not reported (there is nowhere to).
void say_line(std::string_view line, std::string_view more = {});

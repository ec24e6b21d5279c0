// The two fixed texts of replies in full, as the BBS users read them, for the
// tests that check reply bodies byte for byte.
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

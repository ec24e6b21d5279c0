// What a reply holds between its empty line and its closing lines: the directory
// menu and how to ask, or the requested listings and how to fetch a file.
#pragma once

#include <string_view>

#include "config/directory_table.h"
#include "config/exclusion_list.h"

struct listing_cache;
struct text_writer;

/// The read-only tables a reply body is made from, and the run's listing cache.
struct reply_tables {
  const directory_table& directories;
  const exclusion_list& exclusions;
  listing_cache& listings;
};

/// Writes the body of one reply. Throws run_failure when no directory is configured.
void write_reply_body(text_writer& replies, const reply_tables& tables,
                      bool request_present, std::string_view request_set);

/// Writes the text on how to ask for listings.
void write_usage_text(text_writer& replies);

/// Writes the text on how to fetch a file.
void write_file_request_text(text_writer& replies);

// The listing of one configured directory in a reply: a heading, the plain files
// three to a row with size and date, and an empty line.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/directory_table.h"
#include "directory_search.h"

struct listing_cache;
struct text_writer;

/// A size in units of 1000 bytes, rounded half up and never below 1.
uint64_t size_k(uint64_t size);

/// The most characters one row entry takes: a name of up to NAME_MAX characters (or
/// its padding to 12), a blank, a size of up to 20 digits, "k ", three date fields.
constexpr size_t listing_entry_limit = (NAME_MAX > 12 ? NAME_MAX : 12) + 1 + 20 + 2 + 3 * 20;

/// Writes one row entry, "%-12s %3luk %02d%02u%02u" with the year's last two digits,
/// at `out`, which has room for listing_entry_limit characters; returns its end.
char* format_listing_entry(const file_entry& entry, char* out);

/// Writes "Directory %c -> %s" with the record's id and description.
void write_directory_line(text_writer& replies, const directory_record& record);

/// Writes the listing of `record`, heading to closing empty line; rows already written
/// in this run for the same directory and pattern are replayed from `cache`.
void write_listing(text_writer& replies, const directory_record& record, listing_cache& cache);

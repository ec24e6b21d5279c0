// The words for what stops a run, one clause per cause naming the file: molvek writes
// them to the journal and molvek-check into its report, so that both say the same.
#pragma once

#include <cstddef>
#include <string_view>

#include "run_failure.h"

/// Room for a clause: a path as long as the system allows, and the words around it.
inline constexpr size_t failure_words_capacity = 4096 + 512;

/// Text gathered in a fixed buffer, without allocating or throwing, so that a run out
/// of memory can still say why it stopped; what does not fit is cut.
struct failure_words {
  char bytes[failure_words_capacity];
  size_t size = 0;

  /// Adds `text`, or as much of it as fits.
  void append(std::string_view text) noexcept;
  /// What was gathered.
  std::string_view text() const noexcept { return {bytes, size}; }
};

/// Phrases that a report also uses beside the clauses, so that a cause reads alike.
inline constexpr const char* not_a_file =
    "not a regular file (a FIFO, device, directory or socket)";
inline constexpr const char* lacks_a_line = "lacks its path or description line";
inline constexpr const char* cannot_search = "cannot be searched now";
inline constexpr const char* being_written = "is open for writing by another process";

/// Adds the system's reason for `error` in parentheses after a blank, or nothing for 0.
void word_reason(failure_words& out, int error) noexcept;

/// Adds how an open failed: "not found" for a missing file, else "cannot be opened"
/// with the reason.
void word_open(failure_words& out, int error) noexcept;

/// Adds why a loaded directory table holds no record; `named` names the file, for where
/// the words around have not just named it.
void word_table_empty(failure_words& out, bool named) noexcept;

/// Adds the clause saying why a run stops: `cause` on `file`, with errno `error` (0 for
/// none).
void word_failure(failure_words& out, failure_cause cause, std::string_view file,
                  int error) noexcept;

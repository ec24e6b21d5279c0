// Where molvek's standard error is the journal (a systemd service), the one line that
// says why a run stopped with status 1; to cron, the BBS or a shell a run stays silent.
#pragma once

#include "base/run_failure.h"

/// Whether the descriptor `fd` is the stream that `stream`, the value of JOURNAL_STREAM,
/// names: "<device>:<inode>" in decimal, as systemd sets it. False for a null `stream`,
/// for any other text, and for another file.
bool is_journal_stream(int fd, const char* stream) noexcept;

/// When standard error is the journal, writes with one write(2) the line that says the
/// run stops with status 1 and why: `cause` on `file` with errno `error`, in the words
/// of failure_words. Allocates nothing and throws nothing, as memory may have run out.
void tell_journal_why(failure_cause cause, const char* file, int error) noexcept;
